// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings.h"

#include <QUuid>
#include <QVariantMap>

namespace voxlet {

Settings::Settings(UserDefaults& defaults)
    : m_defaults(defaults)
{
}

bool Settings::autoPasteEnabled() const
{
    const auto value = m_defaults.value(settingsKey::autoPasteEnabled);
    return value.metaType().id() == QMetaType::Bool ? value.toBool() : true;
}

void Settings::setAutoPasteEnabled(bool on)
{
    m_defaults.setValue(settingsKey::autoPasteEnabled, on);
}

bool Settings::setupDone() const
{
    const auto value = m_defaults.value(settingsKey::setupDone);
    return value.metaType().id() == QMetaType::Bool && value.toBool();
}

void Settings::setSetupDone(bool done)
{
    m_defaults.setValue(settingsKey::setupDone, done);
}

std::optional<QByteArray> Settings::zoneChangeToken() const
{
    const auto value = m_defaults.value(settingsKey::zoneChangeToken);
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
    const auto value = m_defaults.value(settingsKey::handledPasteRequests);
    if (value.metaType().id() != QMetaType::QVariantMap)
        return {};
    QMap<QString, QDateTime> requests;
    const auto map = value.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.value().metaType().id() != QMetaType::QDateTime)
            return {};
        requests.insert(it.key(), it.value().toDateTime());
    }
    return requests;
}

void Settings::setHandledPasteRequests(const QMap<QString, QDateTime>& requests)
{
    QVariantMap map;
    for (auto it = requests.begin(); it != requests.end(); ++it)
        map.insert(it.key(), it.value());
    m_defaults.setValue(settingsKey::handledPasteRequests, map);
}

QMap<QString, bool> Settings::unreportedDeliveries() const
{
    const auto value = m_defaults.value(settingsKey::unreportedDeliveries);
    if (value.metaType().id() != QMetaType::QVariantMap)
        return {};
    QMap<QString, bool> deliveries;
    const auto map = value.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.value().metaType().id() != QMetaType::Bool)
            return {};
        deliveries.insert(it.key(), it.value().toBool());
    }
    return deliveries;
}

void Settings::setUnreportedDeliveries(const QMap<QString, bool>& deliveries)
{
    QVariantMap map;
    for (auto it = deliveries.begin(); it != deliveries.end(); ++it)
        map.insert(it.key(), it.value());
    m_defaults.setValue(settingsKey::unreportedDeliveries, map);
}

QString Settings::macID()
{
    if (m_macID)
        return *m_macID;
    const auto stored = m_defaults.value(settingsKey::macID);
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
    return value.metaType().id() == QMetaType::QString ? value.toString() : fallback;
}

} // namespace voxlet
