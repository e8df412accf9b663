// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/defaults/user_defaults.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <optional>

namespace voxlet {

namespace settingsKey {
inline const QString autoPasteEnabled = QStringLiteral("autoPasteEnabled");
inline const QString setupDone = QStringLiteral("setupDone");
inline const QString zoneChangeToken = QStringLiteral("zoneChangeToken");
inline const QString handledPasteRequests = QStringLiteral("handledPasteRequests");
inline const QString unreportedDeliveries = QStringLiteral("unreportedDeliveries");
inline const QString macID = QStringLiteral("macID");
inline const QString modelFolder = QStringLiteral("modelFolder");
// Which cloud backend serves the inbox ("embedded" or "web"), and the web API's settings.
inline const QString cloudBackend = QStringLiteral("cloudBackend");
inline const QString cloudServer = QStringLiteral("cloudServer");
inline const QString cloudContainer = QStringLiteral("cloudContainer");
inline const QString cloudEnvironment = QStringLiteral("cloudEnvironment");
inline const QString cloudAPIToken = QStringLiteral("cloudAPIToken");
} // namespace settingsKey

// The program's settings with their read rules: a missing value, or one of the wrong type,
// reads as the key's default.
class Settings
{
public:
    explicit Settings(UserDefaults& defaults);

    // True when absent or not a bool.
    bool autoPasteEnabled() const;
    void setAutoPasteEnabled(bool on);

    bool setupDone() const;
    void setSetupDone(bool done);

    // The archived change token of the recordings zone; absent when not data.
    std::optional<QByteArray> zoneChangeToken() const;
    // Stores the data, or removes the key when there is none.
    void setZoneChangeToken(const std::optional<QByteArray>& archive);

    // Record name to the paste-request date served; empty unless every value is a date.
    QMap<QString, QDateTime> handledPasteRequests() const;
    void setHandledPasteRequests(const QMap<QString, QDateTime>& requests);

    // Record name to whether it was pasted, for each delivery whose write-back has not returned
    // yet; empty unless every value is a bool.
    QMap<QString, bool> unreportedDeliveries() const;
    void setUnreportedDeliveries(const QMap<QString, bool>& deliveries);

    // This computer's identifier: the stored string, or a new upper-case UUID stored once.
    // Fixed for the life of this object.
    QString macID();

    // A variant folder to load instead of downloading one; none when absent or empty.
    std::optional<QString> modelFolder() const;
    // A string setting; `fallback` when absent or not a string.
    QString stringValue(const QString& key, const QString& fallback) const;
    // A line for a cloudBackend text that names no backend ("Web", say), which then counts as the
    // cloud store on this computer; none for "embedded", "web" or no text.
    std::optional<QString> unknownCloudBackendNotice() const;

private:
    template <typename T> QMap<QString, T> typedMap(const QString& key) const;
    template <typename T> void setTypedMap(const QString& key, const QMap<QString, T>& typed);

    UserDefaults& m_defaults;
    std::optional<QString> m_macID;
};

} // namespace voxlet
