// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/commands.h"
#include "companion/phone_store.h"
#include "core/cloud_layout.h"

namespace voxlet::phone {

using namespace cloud;

int requestPasteCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    setUpParser(parser, QStringLiteral("request-paste NAME [options]"),
                QStringLiteral("Asks for the text of recording NAME to be pasted (sets \"pasteRequestedAt\")."));
    parser.addPositionalArgument(QStringLiteral("name"), QStringLiteral("The recording's name, as list shows it."));
    parser.addOption({"at", "When the paste was asked for (ISO 8601, default now).", "time"});
    parse(parser, arguments, 1);

    const QDateTime at = dateOption(parser, QStringLiteral("at"));
    auto cloud = openCloud(parser, false);
    Record record = fetchRecording(*cloud, parser.positionalArguments().first());
    record.set(recordingField::pasteRequestedAt, at);
    saveRecord(*cloud, record, SavePolicy::changedKeys);
    printLine(
        QStringLiteral("Paste requested for %1 at %2").arg(record.recordID().recordName, at.toString(Qt::ISODate)));
    return 0;
}

} // namespace voxlet::phone
