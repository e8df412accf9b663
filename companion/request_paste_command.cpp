// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/commands.h"
#include "companion/phone_store.h"
#include "core/cloud_layout.h"

#include <QTextStream>

namespace voxlet::phone {

using namespace cloud;

// Marks an existing recording for pasting: it fetches the record, sets the request date and
// perhaps a target, and saves it back. Only then does it compare that date with the last one
// served on this computer, and a date that is too old gives a warning, not a failure.
int requestPasteCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    setUpParser(parser, QStringLiteral("request-paste NAME [options]"),
                QStringLiteral("Asks for the text of recording NAME to be pasted (sets \"pasteRequestedAt\")."));
    parser.addPositionalArgument(QStringLiteral("name"), QStringLiteral("The recording's name, as list shows it."));
    parser.addOptions({
        {"at", "When the paste was asked for (ISO 8601, default now).", "time"},
        {"target-mac", "Only this computer (its macID, as presence shows it) pastes.", "id"},
    });
    parse(parser, arguments, 1);

    const QDateTime at = dateOption(parser, QStringLiteral("at"));
    auto cloud = openCloud(parser, false);
    Record record = fetchRecording(*cloud, parser.positionalArguments().first());
    record.set(recordingField::pasteRequestedAt, at);
    // Without the option the field is not touched, so a target the fetched record already had
    // stays in force.
    if (parser.isSet(QStringLiteral("target-mac")))
        record.set(recordingField::targetMac, parser.value(QStringLiteral("target-mac")));
    // Saves by changed keys, as only the fields set above are meant to change.
    saveRecord(*cloud, record, SavePolicy::changedKeys);
    printLine(
        QStringLiteral("Paste requested for %1 at %2").arg(record.recordID().recordName, at.toString(Qt::ISODate)));
    // An equal date counts as served: with 10:00:00.000 served, a request for 10:00:00.000 warns
    // and one for 10:00:00.001 does not.
    if (const auto served = pasteRequestServedHere(record.recordID().recordName); served && at <= *served)
        QTextStream(stderr) << QStringLiteral("Voxlet on this computer will not paste it: it served a request for "
                                              "this recording dated %1, and serves only a later one.\n")
                                   .arg(served->toString(Qt::ISODateWithMs));
    return 0;
}

} // namespace voxlet::phone
