// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/defaults/json_file_defaults.h"

#include "platform/files/private_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <optional>

namespace voxlet {

namespace {

// Each value is an object with one member naming its type, so types survive the round trip.
QJsonValue encode(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return QJsonObject {{"bool", value.toBool()}};
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return QJsonObject {{"integer", QString::number(value.toLongLong())}};
    case QMetaType::Double:
    case QMetaType::Float:
        return QJsonObject {{"double", value.toDouble()}};
    case QMetaType::QString:
        return QJsonObject {{"string", value.toString()}};
    case QMetaType::QByteArray:
        return QJsonObject {{"data", QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QDateTime:
        return QJsonObject {{"date", value.toDateTime().toUTC().toString(Qt::ISODateWithMs)}};
    case QMetaType::QVariantMap: {
        QJsonObject members;
        const auto map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            members.insert(it.key(), encode(it.value()));
        return QJsonObject {{"dictionary", members}};
    }
    case QMetaType::QVariantList: {
        QJsonArray items;
        for (const auto& item : value.toList())
            items.append(encode(item));
        return QJsonObject {{"array", items}};
    }
    default:
        return QJsonValue::Undefined;
    }
}

std::optional<QVariant> decode(const QJsonValue& json)
{
    const auto object = json.toObject();
    if (object.size() != 1)
        return std::nullopt;
    const auto type = object.begin().key();
    const auto inner = object.begin().value();
    if (type == "bool" && inner.isBool())
        return QVariant(inner.toBool());
    if (type == "integer" && inner.isString()) {
        bool ok = false;
        const qint64 number = inner.toString().toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(number)) : std::nullopt;
    }
    if (type == "double" && inner.isDouble())
        return QVariant(inner.toDouble());
    if (type == "string" && inner.isString())
        return QVariant(inner.toString());
    if (type == "data" && inner.isString()) {
        auto data
            = QByteArray::fromBase64Encoding(inner.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        return data ? std::optional<QVariant>(QVariant(*data)) : std::nullopt;
    }
    if (type == "date" && inner.isString()) {
        const auto date = QDateTime::fromString(inner.toString(), Qt::ISODateWithMs);
        return date.isValid() ? std::optional<QVariant>(QVariant(date.toUTC())) : std::nullopt;
    }
    if (type == "dictionary" && inner.isObject()) {
        QVariantMap map;
        const auto members = inner.toObject();
        for (auto it = members.begin(); it != members.end(); ++it) {
            auto item = decode(it.value());
            if (!item)
                return std::nullopt;
            map.insert(it.key(), *item);
        }
        return QVariant(map);
    }
    if (type == "array" && inner.isArray()) {
        QVariantList list;
        for (const auto& element : inner.toArray()) {
            auto item = decode(element);
            if (!item)
                return std::nullopt;
            list.append(*item);
        }
        return QVariant(list);
    }
    return std::nullopt;
}

} // namespace

JsonFileDefaults::JsonFileDefaults(QString filePath)
    : m_filePath(std::move(filePath))
{
    load();
}

QVariant JsonFileDefaults::value(const QString& key) const
{
    return m_values.value(key);
}

void JsonFileDefaults::setValue(const QString& key, const QVariant& value)
{
    if (encode(value).isUndefined())
        return;
    // Values such as the change token are written again after every check: spare the disk.
    const auto current = m_values.constFind(key);
    if (current != m_values.constEnd() && current->metaType() == value.metaType() && *current == value)
        return;
    m_values.insert(key, value);
    save();
}

void JsonFileDefaults::remove(const QString& key)
{
    if (m_values.remove(key) > 0)
        save();
}

void JsonFileDefaults::load()
{
    QFile file(m_filePath);
    if (!file.exists())
        return;
    bool readable = file.open(QIODevice::ReadOnly);
    QVariantMap values;
    if (readable) {
        const auto document = QJsonDocument::fromJson(file.readAll());
        readable = document.isObject();
        const auto members = document.object();
        for (auto it = members.begin(); readable && it != members.end(); ++it) {
            auto item = decode(it.value());
            readable = item.has_value();
            if (readable)
                values.insert(it.key(), *item);
        }
        file.close();
    }
    if (readable) {
        m_values = values;
        return;
    }
    // Keep what the user had: the unreadable file is set aside, never overwritten.
    const auto aside = m_filePath + ".unreadable-" + QDateTime::currentDateTimeUtc().toString("yyyyMMddTHHmmsszzz");
    QFile::rename(m_filePath, aside);
}

void JsonFileDefaults::save() const
{
    makePrivateFolder(QFileInfo(m_filePath).absolutePath());
    QJsonObject members;
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        members.insert(it.key(), encode(it.value()));
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(members).toJson(QJsonDocument::Indented));
    if (file.commit())
        makeFilePrivate(m_filePath);
}

} // namespace voxlet
