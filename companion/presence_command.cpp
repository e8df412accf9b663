// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/commands.h"
#include "companion/phone_store.h"
#include "core/cloud_layout.h"

namespace voxlet::phone {

using namespace cloud;

namespace {

QString text(const Record& record, const QString& key)
{
    const auto* value = record.get<QString>(key);
    return value ? *value : QStringLiteral("-");
}

} // namespace

int presenceCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    setUpParser(parser, QStringLiteral("presence [options]"),
                QStringLiteral("Shows each computer's \"MacPresence\" record: name, online, state (ready, loading, "
                               "downloading:0.42, failed), when it last changed, and its macID (for --target-mac)."));
    parse(parser, arguments, 0);

    auto cloud = openCloud(parser, false);
    const QList<Record> records = recordsOfType(*cloud, statusZone, recordTypeMacPresence);
    if (records.isEmpty()) {
        printLine(QStringLiteral("No computer has published its presence yet."));
        return 0;
    }
    printLine(QStringLiteral("%1  %2  %3  %4  %5")
                  .arg(QStringLiteral("NAME"), -24)
                  .arg(QStringLiteral("ONLINE"), -7)
                  .arg(QStringLiteral("STATE"), -18)
                  .arg(QStringLiteral("LAST CHANGE"), -20)
                  .arg(QStringLiteral("MACID")));
    for (const Record& record : records) {
        const auto* online = record.get<qint64>(presenceField::online);
        printLine(
            QStringLiteral("%1  %2  %3  %4  %5")
                .arg(text(record, presenceField::macName), -24)
                .arg(online ? (*online ? QStringLiteral("yes") : QStringLiteral("no")) : QStringLiteral("-"), -7)
                .arg(text(record, presenceField::macState), -18)
                .arg(record.modificationDate() ? record.modificationDate()->toString(Qt::ISODate) : QStringLiteral("-"),
                     -20)
                .arg(text(record, presenceField::macID)));
    }
    return 0;
}

} // namespace voxlet::phone
