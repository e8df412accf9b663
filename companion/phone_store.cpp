// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/phone_store.h"

#include "platform/cloud/embedded/store_location.h"

#include <QTextStream>
#include <cstdio>
#include <cstdlib>

namespace voxlet::phone {

using namespace cloud;

namespace {

const QString containerOption = QStringLiteral("container");

} // namespace

void setUpParser(QCommandLineParser& parser, const QString& usage, const QString& description)
{
    parser.setApplicationDescription(QStringLiteral("Usage: voxlet-phone %1\n\n%2").arg(usage, description));
    parser.addHelpOption();
    parser.addOption(QCommandLineOption(
        containerOption, QStringLiteral("Cloud container (default %1).").arg(embedded::defaultContainer()),
        QStringLiteral("id"), embedded::defaultContainer()));
}

void parse(QCommandLineParser& parser, const QStringList& arguments, int positionalCount)
{
    QString error;
    if (!parser.parse(arguments))
        error = parser.errorText();
    else if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    else if (parser.positionalArguments().size() != positionalCount)
        error = positionalCount == 0 ? QStringLiteral("this command takes no arguments")
                                     : QStringLiteral("expected %1 argument(s); see --help").arg(positionalCount);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "voxlet-phone %s: %s\n", qPrintable(arguments.value(0)), qPrintable(error));
        std::exit(2);
    }
}

QString storeFolder(const QCommandLineParser& parser)
{
    const QString container = parser.value(containerOption);
    if (!embedded::isSafeContainer(container))
        throw Failure(QStringLiteral("\"%1\" is not a valid container identifier").arg(container));
    return embedded::storeFolder(container);
}

std::unique_ptr<embedded::StoreEngine> openStore(const QCommandLineParser& parser, bool create)
{
    auto store = std::make_unique<embedded::StoreEngine>(storeFolder(parser));
    try {
        store->open(create);
    } catch (const CloudError& error) {
        if (error.errorCode() == CloudErrorCode::unknownItem)
            throw Failure(
                QStringLiteral("no cloud store at %1 (send a recording or start Voxlet first)").arg(store->folder()));
        throw;
    }
    return store;
}

QDateTime dateOption(const QCommandLineParser& parser, const QString& option)
{
    if (!parser.isSet(option))
        return QDateTime::currentDateTimeUtc();
    const QString text = parser.value(option);
    const QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid() || date.timeSpec() == Qt::LocalTime)
        throw Failure(QStringLiteral("--%1 \"%2\" is not an ISO 8601 date with a time zone, e.g. 2025-03-01T10:00:00Z")
                          .arg(option, text));
    return date.toUTC();
}

Record fetchRecording(embedded::StoreEngine& store, const QString& name)
{
    try {
        return store.fetch(RecordID {name, recordingsZone});
    } catch (const CloudError& error) {
        if (error.errorCode() == CloudErrorCode::unknownItem || error.errorCode() == CloudErrorCode::zoneNotFound)
            throw Failure(QStringLiteral("no recording named \"%1\"").arg(name));
        throw;
    }
}

Record saveRecord(embedded::StoreEngine& store, const Record& record, SavePolicy policy)
{
    const ModifyResult result = store.modify({record}, {}, policy, true, QDateTime::currentDateTimeUtc());
    const RecordResult& saved = result.saved.first();
    if (saved.error)
        throw Failure(saved.error->localizedDescription());
    return *saved.record;
}

QList<Record> recordsOfType(embedded::StoreEngine& store, const RecordZoneID& zone, const QString& type)
{
    QList<Record> records;
    std::optional<ServerChangeToken> token;
    ZoneChanges page;
    do {
        try {
            page = store.zoneChanges(zone, token);
        } catch (const CloudError& error) {
            if (error.errorCode() == CloudErrorCode::zoneNotFound)
                return records; // nothing was ever saved there
            throw;
        }
        for (const RecordResult& result : page.records) {
            if (result.record && result.record->recordType() == type)
                records.append(*result.record);
        }
        token = page.changeToken;
    } while (page.moreComing);
    return records;
}

void printLine(const QString& line)
{
    QTextStream(stdout) << line << '\n';
}

} // namespace voxlet::phone
