// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/clock/clock.h"
#include "platform/cloud/cloud_database.h"
#include "platform/cloud/embedded/embedded_cloud_database.h"
#include "platform/cloud/web/web_cloud_database.h"
#include "tests/support/cloud_web_server.h"
#include "tests/support/memory_secret_store.h"

#include <memory>

namespace voxlet::test {

// A cloud backend under test, with the troubles a test can switch on: the same behaviour is
// asked of the embedded store and of the web backend talking to the test server.
class CloudBackend
{
public:
    virtual ~CloudBackend() = default;

    virtual cloud::CloudDatabase& database() = 0;
    virtual const cloud::LocalAccounts& accounts() = 0;

    // Every call fails as when the network is gone, until cleared.
    virtual void goOffline() = 0;
    // The next zone-changes call answers that its change token expired.
    virtual void expireNextChangeToken() = 0;
    // The next zone-changes call never answers.
    virtual void hangNextZoneChanges() = 0;
    // Runs the event loop until the hung call is under way; false when it never came.
    virtual bool settleUntilHung() { return true; }
    virtual void clearFaults() = 0;
    // What a call fails with while offline.
    virtual QString offlineDescription() const = 0;

    // The backend in `folder` (created when missing), on `clock`.
    static std::unique_ptr<CloudBackend> embedded(Clock& clock, const QString& folder,
                                                  cloud::embedded::StoreOptions options = {});
    static std::unique_ptr<CloudBackend> web(Clock& clock, const QString& folder,
                                             cloud::embedded::StoreOptions options = {});
};

// The web backend with its parts in reach.
class WebBackend final : public CloudBackend
{
public:
    WebBackend(Clock& clock, const QString& folder, cloud::embedded::StoreOptions options);

    cloud::CloudDatabase& database() override { return m_database; }
    const cloud::LocalAccounts& accounts() override { return m_session; }
    void goOffline() override;
    void expireNextChangeToken() override;
    void hangNextZoneChanges() override;
    bool settleUntilHung() override;
    void clearFaults() override { m_server.clearFaults(); }
    QString offlineDescription() const override { return QStringLiteral("Could not connect to iCloud."); }

    CloudWebServer& server() { return m_server; }
    MemorySecretStore& secrets() { return m_secrets; }
    cloud::web::WebSession& session() { return m_session; }

    static QString secretKey() { return QStringLiteral("web-token"); }

private:
    CloudWebServer m_server;
    MemorySecretStore m_secrets;
    cloud::web::WebSession m_session;
    cloud::web::WebCloudDatabase m_database;
};

} // namespace voxlet::test
