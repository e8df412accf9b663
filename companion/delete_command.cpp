// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/commands.h"
#include "companion/phone_store.h"

namespace voxlet::phone {

using namespace cloud;

// Deletes one recording by name from whichever cloud the options or settings choose. The record is
// fetched first, so an unknown name ends with a plain message before any change is asked for.
int deleteCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    setUpParser(parser, QStringLiteral("delete NAME [options]"), QStringLiteral("Deletes recording NAME."));
    parser.addPositionalArgument(QStringLiteral("name"), QStringLiteral("The recording's name, as list shows it."));
    // Exits unless there is exactly one argument, which makes first() below valid.
    parse(parser, arguments, 1);

    auto cloud = openCloud(parser, false);
    const Record record = fetchRecording(*cloud, parser.positionalArguments().first());
    const ModifyResult result = cloud->modify({}, {record.recordID()}, SavePolicy::ifServerRecordUnchanged);
    // A refused deletion may come back in the result without an exception, so success is read from
    // the list of deleted ids.
    if (!result.deleted.contains(record.recordID()))
        throw Failure(QStringLiteral("%1 was not deleted").arg(record.recordID().recordName));
    printLine(QStringLiteral("Deleted %1").arg(record.recordID().recordName));
    return 0;
}

} // namespace voxlet::phone
