// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/defaults/json_file_defaults.h"

#include "platform/files/aside_name.h"
#include "platform/files/private_files.h"
#include "platform/files/whole_file.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

// The top-level members of the file; false when part of it could not be read. A file cut short
// (a crash while it was written elsewhere, a full disk) keeps the members before the break.
bool readMembers(const QByteArray& content, QJsonObject& members)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(content, &error);
    if (document.isObject()) {
        members = document.object();
        return true;
    }
    if (error.error == QJsonParseError::NoError)
        return false;
    // The file is written indented: each top-level member starts on a line of its own. It holds
    // few members, so a break shows within the last of them; each try parses the file again, and
    // trying every line of a long damaged file would hold the start for minutes.
    const QByteArray nextMember = ",\n    \"";
    constexpr int maxTries = 64;
    int tries = 0;
    for (qsizetype cut = content.lastIndexOf(nextMember, error.offset); cut > 0 && tries < maxTries;
         cut = content.lastIndexOf(nextMember, cut - 1), ++tries) {
        const auto part = QJsonDocument::fromJson(content.left(cut) + "\n}");
        if (part.isObject()) {
            members = part.object();
            return false;
        }
    }
    return false;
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
    if (!file.open(QIODevice::ReadOnly)) {
        setAsideDamagedFile({}, true);
        return;
    }
    const QByteArray content = file.readAll();
    file.close();
    QJsonObject members;
    const bool whole = readMembers(content, members);
    QStringList resetKeys;
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (auto item = decode(it.value()))
            m_values.insert(it.key(), *item);
        else
            resetKeys.append(it.key());
    }
    if (!whole || !resetKeys.isEmpty())
        setAsideDamagedFile(resetKeys, !whole);
}

void JsonFileDefaults::setAsideDamagedFile(const QStringList& resetKeys, bool cutShort)
{
    // Keep what the user had: the damaged file is copied aside, never overwritten.
    const QString aside = asideName(m_filePath, QStringLiteral("unreadable"), QStringLiteral("yyyyMMddTHHmmsszzz"));
    QString lost;
    if (m_values.isEmpty() && cutShort)
        lost = QStringLiteral("no setting could be read, so every one starts from its default");
    else if (!resetKeys.isEmpty())
        lost = QStringLiteral("these settings start from their defaults: ") + resetKeys.join(QStringLiteral(", "))
            + (cutShort ? QStringLiteral(", and so do those in its unreadable part") : QString());
    else
        lost = QStringLiteral("the settings in its unreadable part start from their defaults");
    if (!m_values.isEmpty())
        lost += QStringLiteral("; the others were kept");
    // A file this user cannot read can still be moved aside whole.
    if (!QFile::copy(m_filePath, aside) && !QFile::rename(m_filePath, aside)) {
        // Left as it is until the next change: nothing more is lost than what could not be read.
        m_damageNotice = QStringLiteral("The settings file %1 is damaged and could not be copied aside; %2.")
                             .arg(m_filePath, lost);
        return;
    }
    makeFilePrivate(aside);
    m_damageNotice
        = QStringLiteral("The settings file %1 was damaged: a copy is at %2; %3.").arg(m_filePath, aside, lost);
    save();
}

void JsonFileDefaults::save() const
{
    makePrivateFolder(QFileInfo(m_filePath).absolutePath());
    QJsonObject members;
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        members.insert(it.key(), encode(it.value()));
    // A file that cannot be written keeps its last good contents; the values stay in memory.
    if (!replaceFileWhole(m_filePath, QJsonDocument(members).toJson(QJsonDocument::Indented)))
        makeFilePrivate(m_filePath);
}

} // namespace voxlet
