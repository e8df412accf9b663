// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/commands.h"
#include "companion/phone_store.h"
#include "core/cloud_layout.h"

namespace voxlet::phone {

using namespace cloud;

namespace {

// Reads the presence records of the status zone and prints them as a table, one row per record,
// without writing anything. A string field that yields no value becomes "-", so a partly filled
// record still gets a full row.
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

    // Opened without creating: a listing has nothing to add to an embedded store.
    auto cloud = openCloud(parser, false);
    const QList<Record> records = recordsOfType(*cloud, statusZone, recordTypeMacPresence);
    // Having no records is a normal answer, so it ends with 0 and prints no table header.
    if (records.isEmpty()) {
        printLine(QStringLiteral("No computer has published its presence yet."));
        return 0;
    }
    // Four widths serve five columns, because the last value, the macID, is printed without
    // padding.
    const QList<qsizetype> widths {24, 7, 18, 20};
    printLine(tableRow({QStringLiteral("NAME"), QStringLiteral("ONLINE"), QStringLiteral("STATE"),
                        QStringLiteral("LAST CHANGE"), QStringLiteral("MACID")},
                       widths));
    for (const Record& record : records) {
        // The pointer keeps "no value" apart from zero: null shows "-", 0 shows "no" and 1 shows
        // "yes".
        const auto* online = record.get<qint64>(presenceField::online);
        printLine(tableRow(
            {text(record, presenceField::macName),
             online ? (*online ? QStringLiteral("yes") : QStringLiteral("no")) : QStringLiteral("-"),
             text(record, presenceField::macState),
             record.modificationDate() ? record.modificationDate()->toString(Qt::ISODate) : QStringLiteral("-"),
             text(record, presenceField::macID)},
            widths));
    }
    return 0;
}

} // namespace voxlet::phone
