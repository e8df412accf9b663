// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/commands.h"
#include "companion/phone_store.h"
#include "core/cloud_layout.h"

#include <QUuid>

namespace voxlet::phone {

using namespace cloud;

// Writes one record with a fresh random name and no fields of its own into the recordings zone,
// then prints that name.
int pingCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    setUpParser(parser, QStringLiteral("ping [options]"),
                QStringLiteral("Saves a \"ClientPing\", as the phone app does when it opens: Voxlet then checks "
                               "every 3 s for the next 5 minutes."));
    parse(parser, arguments, 0);

    auto cloud = openCloud(parser, true);
    // The embedded store may have been created just now, so the zones are saved before the record
    // that goes into one of them.
    cloud->saveZones({recordingsZone, statusZone});
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    saveRecord(*cloud, Record(recordTypeClientPing, RecordID {name, recordingsZone}), SavePolicy::allKeys);
    printLine(name);
    return 0;
}

} // namespace voxlet::phone
