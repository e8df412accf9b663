// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings.h"

#include <QUuid>
#include <QVariantMap>

namespace voxlet {

// A dictionary setting whose every value is a T; empty when it is anything else.
template <typename T> QMap<QString, T> Settings::typedMap(const QString& key) const
{
    const auto value = m_defaults.value(key);
    // An absent key gives an invalid QVariant, whose type is not a map either, so it ends here
    // too.
    if (value.metaType().id() != QMetaType::QVariantMap)
        return {};
    QMap<QString, T> typed;
    const auto map = value.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        // Types must match exactly, with no conversion, and one wrong entry discards the whole
        // map: for bool, {"a": true, "b": "true"} reads as empty, not as just "a".
        if (it.value().metaType() != QMetaType::fromType<T>())
            return {};
        typed.insert(it.key(), it.value().template value<T>());
    }
    return typed;
}

// Replaces the whole stored map. To change one entry, a caller must read the map, alter it and
// write it all back. An empty map is stored as such; the key is not removed.
template <typename T> void Settings::setTypedMap(const QString& key, const QMap<QString, T>& typed)
{
    QVariantMap map;
    for (auto it = typed.begin(); it != typed.end(); ++it)
        map.insert(it.key(), it.value());
    m_defaults.setValue(key, map);
}

Settings::Settings(UserDefaults& defaults)
    : m_defaults(defaults)
{
}

bool Settings::autoPasteEnabled() const
{
    const auto value = m_defaults.value(settingsKey::autoPasteEnabled);
    // The type is checked first because toBool() would convert: a stored string "false" counts as
    // the wrong type and reads as true, the default.
    return value.metaType().id() == QMetaType::Bool ? value.toBool() : true;
}

void Settings::setAutoPasteEnabled(bool on)
{
    m_defaults.setValue(settingsKey::autoPasteEnabled, on);
}

bool Settings::setupDone() const
{
    const auto value = m_defaults.value(settingsKey::setupDone);
    // Here the default is false, so a damaged value counts as setup not done.
    return value.metaType().id() == QMetaType::Bool && value.toBool();
}

void Settings::setSetupDone(bool done)
{
    m_defaults.setValue(settingsKey::setupDone, done);
}

std::optional<QByteArray> Settings::zoneChangeToken() const
{
    const auto value = m_defaults.value(settingsKey::zoneChangeToken);
    // An empty byte array is still data and is returned as such, distinct from no token.
    if (value.metaType().id() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

void Settings::setZoneChangeToken(const std::optional<QByteArray>& archive)
{
    if (archive)
        m_defaults.setValue(settingsKey::zoneChangeToken, *archive);
    else
        m_defaults.remove(settingsKey::zoneChangeToken);
}

QMap<QString, QDateTime> Settings::handledPasteRequests() const
{
    return typedMap<QDateTime>(settingsKey::handledPasteRequests);
}

void Settings::setHandledPasteRequests(const QMap<QString, QDateTime>& requests)
{
    setTypedMap(settingsKey::handledPasteRequests, requests);
}

QMap<QString, bool> Settings::unreportedDeliveries() const
{
    return typedMap<bool>(settingsKey::unreportedDeliveries);
}

void Settings::setUnreportedDeliveries(const QMap<QString, bool>& deliveries)
{
    setTypedMap(settingsKey::unreportedDeliveries, deliveries);
}

QString Settings::macID()
{
    // Once settled, the identifier comes from memory, so a later change in the stored value is not
    // seen by this object.
    if (m_macID)
        return *m_macID;
    const auto stored = m_defaults.value(settingsKey::macID);
    // Any stored string is taken as it is, even one that is not a UUID. An absent or mistyped
    // value is replaced, and the new one is stored at once so that the next Settings on these
    // defaults finds it.
    if (stored.metaType().id() == QMetaType::QString) {
        m_macID = stored.toString();
    } else {
        m_macID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        m_defaults.setValue(settingsKey::macID, *m_macID);
    }
    return *m_macID;
}

std::optional<QString> Settings::modelFolder() const
{
    const auto value = m_defaults.value(settingsKey::modelFolder);
    if (value.metaType().id() != QMetaType::QString || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

QString Settings::stringValue(const QString& key, const QString& fallback) const
{
    const auto value = m_defaults.value(key);
    // An empty stored string is still a string and is returned; the fallback is not used for it.
    return value.metaType().id() == QMetaType::QString ? value.toString() : fallback;
}

std::optional<QString> Settings::unknownCloudBackendNotice() const
{
    // A value that is not a string reads as empty here, so it gives no notice. The comparison is
    // case-sensitive, as in the code that picks the backend.
    const QString choice = stringValue(settingsKey::cloudBackend, {});
    if (choice.isEmpty() || choice == QLatin1String("embedded") || choice == QLatin1String("web"))
        return std::nullopt;
    return QStringLiteral("The cloudBackend setting \"%1\" is neither \"embedded\" nor \"web\": using the cloud "
                          "store on this computer.")
        .arg(choice);
}

} // namespace voxlet
