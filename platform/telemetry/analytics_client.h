// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace voxlet {

// Analytics parameter values are whole numbers or strings, in the order the caller gives them.
using EventValue = std::variant<qint64, QString>;
using EventParameters = std::vector<std::pair<QString, EventValue>>;

class AnalyticsClient
{
public:
    virtual ~AnalyticsClient() = default;

    // Reads the client's configuration file; events are accepted afterwards.
    virtual void configure(const QString& configurationFile) = 0;
    virtual bool isConfigured() const = 0;
    virtual void setUserProperty(const QString& value, const QString& name) = 0;
    // `parameters` is absent, not empty, for an event without parameters.
    virtual void logEvent(const QString& name, const std::optional<EventParameters>& parameters) = 0;
};

} // namespace voxlet
