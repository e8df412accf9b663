// SPDX-License-Identifier: GPL-3.0-or-later
// cloud_store_writer FOLDER ZONE COUNT: saves COUNT "Recording" records named w-0, w-1, ...
// into ZONE, one write each, as a second process would.
#include "platform/cloud/embedded/store_engine.h"

#include <QCoreApplication>
#include <cstdio>

using namespace voxlet::cloud;

// Opens its own engine on the given folder, makes sure of the zone, then writes each record in a
// separate call, so a reader can see the zone between two writes. It exits with 0 only if nothing
// failed.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fputs("usage: cloud_store_writer FOLDER ZONE COUNT\n", stderr);
        return 2;
    }
    try {
        embedded::StoreEngine engine(args[1]);
        engine.open(false);
        const RecordZoneID zone {args[2]};
        engine.saveZones({zone});
        // Text that is no number counts as 0 and writes nothing.
        for (int i = 0; i < args[3].toInt(); ++i) {
            Record record(QStringLiteral("Recording"), RecordID {QStringLiteral("w-%1").arg(i), zone});
            record.set(QStringLiteral("createdAt"), QDateTime::currentDateTimeUtc());
            const auto result = engine.modify({record}, {}, SavePolicy::allKeys, true, QDateTime::currentDateTimeUtc());
            // A record's failure comes back in the result; throwing it leads to the handler below.
            if (result.saved[0].error)
                throw *result.saved[0].error;
        }
    } catch (const CloudError& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.localizedDescription()));
        return 1;
    }
    return 0;
}
