// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/commands.h"
#include "companion/phone_store.h"

namespace voxlet::phone {

using namespace cloud;

int deleteCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    setUpParser(parser, QStringLiteral("delete NAME [options]"), QStringLiteral("Deletes recording NAME."));
    parser.addPositionalArgument(QStringLiteral("name"), QStringLiteral("The recording's name, as list shows it."));
    parse(parser, arguments, 1);

    auto store = openStore(parser, false);
    const Record record = fetchRecording(*store, parser.positionalArguments().first());
    store->modify({}, {record.recordID()}, SavePolicy::ifServerRecordUnchanged, true, QDateTime::currentDateTimeUtc());
    printLine(QStringLiteral("Deleted %1").arg(record.recordID().recordName));
    return 0;
}

} // namespace voxlet::phone
