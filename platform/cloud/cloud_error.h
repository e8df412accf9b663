// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/cloud/record.h"
#include "platform/error.h"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace voxlet::cloud {

inline const QString cloudErrorDomain = QStringLiteral("CKErrorDomain");

// The codes of the cloud service that the program tells apart, with their service values.
enum class CloudErrorCode : int
{
    internalError = 1,
    partialFailure = 2,
    networkUnavailable = 3,
    networkFailure = 4,
    serviceUnavailable = 6,
    requestRateLimited = 7,
    notAuthenticated = 9,
    permissionFailure = 10,
    unknownItem = 11,
    invalidArguments = 12,
    serverRecordChanged = 14,
    serverRejectedRequest = 15,
    assetFileNotFound = 16,
    changeTokenExpired = 21,
    batchRequestFailed = 22,
    quotaExceeded = 25,
    zoneNotFound = 26,
    limitExceeded = 27,
};

class CloudError : public Error
{
public:
    CloudError(CloudErrorCode code, QString description)
        : Error(cloudErrorDomain, static_cast<int>(code), std::move(description))
    {
    }

    // A partial failure: one error per record (or zone) that failed.
    static CloudError partial(QString description, std::vector<std::pair<RecordID, CloudError>> itemErrors)
    {
        CloudError error(CloudErrorCode::partialFailure, std::move(description));
        error.m_itemErrors = std::move(itemErrors);
        return error;
    }

    CloudErrorCode errorCode() const { return static_cast<CloudErrorCode>(code()); }
    const std::vector<std::pair<RecordID, CloudError>>& itemErrors() const { return m_itemErrors; }

    // How long the service asked the caller to wait before trying again, when it said.
    const std::optional<std::chrono::seconds>& retryAfter() const { return m_retryAfter; }
    CloudError& setRetryAfter(std::optional<std::chrono::seconds> wait)
    {
        m_retryAfter = wait;
        return *this;
    }

private:
    std::vector<std::pair<RecordID, CloudError>> m_itemErrors;
    std::optional<std::chrono::seconds> m_retryAfter;
};

} // namespace voxlet::cloud
