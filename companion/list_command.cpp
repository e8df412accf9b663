// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/commands.h"
#include "companion/phone_store.h"
#include "core/cloud_layout.h"

#include <algorithm>

namespace voxlet::phone {

using namespace cloud;

namespace {

// Prints the recordings as a table, one row each, oldest first. All records are read from the
// recordings zone, sorted by creation time and turned into text by the small helpers here. A field
// the record lacks shows as "-", which keeps "not handled yet" apart from an empty or negative
// answer.
QString dateText(const Record& record, const QString& key)
{
    const auto* date = record.get<QDateTime>(key);
    return date ? date->toString(Qt::ISODate) : QStringLiteral("-");
}

QString pastedText(const Record& record)
{
    const auto* pasted = record.get<qint64>(recordingField::pasted);
    // Three cases: no field gives "-", 0 gives "no" and any other number "yes".
    return pasted ? (*pasted ? QStringLiteral("yes") : QStringLiteral("no")) : QStringLiteral("-");
}

// The transcript on one line, quoted, so an empty one shows as "".
QString transcriptText(const Record& record)
{
    const auto* transcript = record.get<QString>(recordingField::transcript);
    if (!transcript)
        return QStringLiteral("-");
    QString text = *transcript;
    // A line break in the transcript would split the table row.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

int listCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    setUpParser(parser, QStringLiteral("list [options]"),
                QStringLiteral("Lists the recordings, oldest first, with what Voxlet wrote back: \"outcome\", "
                               "\"pasted\" and \"transcript\" (\"-\" while Voxlet has not handled one)."));
    parse(parser, arguments, 0);

    auto cloud = openCloud(parser, false);
    // A zone that was never created gives an empty list, not an error, and ends in "No
    // recordings." below.
    QList<Record> records = recordsOfType(*cloud, recordingsZone, recordTypeRecording);
    // A record without a date compares as an invalid QDateTime, which Qt orders before every valid
    // one, so it comes first. Records with equal dates keep the order the store gave them.
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        const auto* left = a.get<QDateTime>(recordingField::createdAt);
        const auto* right = b.get<QDateTime>(recordingField::createdAt);
        return (left ? *left : QDateTime()) < (right ? *right : QDateTime());
    });
    if (records.isEmpty()) {
        printLine(QStringLiteral("No recordings."));
        return 0;
    }
    // Four widths for five columns: the transcript comes last and is not padded. A date such as
    // 2025-03-01T10:00:00Z fills its 20 characters exactly, and a longer value pushes the row
    // right instead of being cut.
    const QList<qsizetype> widths {36, 20, 8, 6};
    printLine(tableRow({QStringLiteral("NAME"), QStringLiteral("CREATED"), QStringLiteral("OUTCOME"),
                        QStringLiteral("PASTED"), QStringLiteral("TRANSCRIPT")},
                       widths));
    for (const Record& record : records) {
        const auto* outcome = record.get<QString>(recordingField::outcome);
        printLine(tableRow({record.recordID().recordName, dateText(record, QStringLiteral("createdAt")),
                            outcome ? *outcome : QStringLiteral("-"), pastedText(record), transcriptText(record)},
                           widths));
    }
    return 0;
}

} // namespace voxlet::phone
