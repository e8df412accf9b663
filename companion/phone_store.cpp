// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/phone_store.h"

#include "companion/embedded_phone_cloud.h"
#include "companion/web_phone_cloud.h"
#include "core/settings.h"
#include "platform/cloud/embedded/store_location.h"
#include "platform/defaults/json_file_defaults.h"
#include "platform/defaults/settings_location.h"

#include <QTextStream>
#include <cstdio>
#include <cstdlib>

namespace voxlet::phone {

using namespace cloud;

namespace {

// Names without the dashes, as QCommandLineParser takes them. Registering and looking up an option
// through the same constant keeps the two from drifting apart.
const QString cloudOption = QStringLiteral("cloud");
const QString containerOption = QStringLiteral("container");
const QString embeddedChoice = QStringLiteral("embedded");
const QString webChoice = QStringLiteral("web");

// Reading Voxlet's settings mends a damaged file as Voxlet would, which then has nothing left to
// say about it: the phone says it instead.
void printDamage(const JsonFileDefaults& defaults)
{
    // Goes to standard error, so that a listing or record name on standard output stays free of
    // it.
    if (const auto& notice = defaults.damageNotice())
        QTextStream(stderr) << *notice << '\n';
}

// An explicit --cloud wins, and the setting is then not even looked at, so its notice stays
// unprinted. Without the option, only the exact text "web" chooses the web: "Web" prints the
// notice and then returns false, which means the embedded store.
bool choosesWeb(const QCommandLineParser& parser, const Settings& settings)
{
    if (parser.isSet(cloudOption))
        return parser.value(cloudOption) == webChoice;
    if (const auto notice = settings.unknownCloudBackendNotice())
        QTextStream(stderr) << *notice << '\n';
    return settings.stringValue(settingsKey::cloudBackend, {}) == webChoice;
}

web::WebService webService(const QCommandLineParser& parser, const Settings& settings)
{
    web::WebService service;
    // The server that a new WebService starts with is the fallback, so it must be read before the
    // field is overwritten.
    service.server = QUrl(settings.stringValue(settingsKey::cloudServer, service.server.toString()));
    // isSet has to decide here: the option was registered with a default value, so value() is
    // filled even when the user gave no --container, and would always hide the cloudContainer
    // setting.
    service.container = parser.isSet(containerOption)
        ? parser.value(containerOption)
        : settings.stringValue(settingsKey::cloudContainer, QStringLiteral(VOXLET_CLOUD_CONTAINER));
    service.environment = settings.stringValue(settingsKey::cloudEnvironment, QStringLiteral(VOXLET_CLOUD_ENVIRONMENT));
    service.apiToken = settings.stringValue(settingsKey::cloudAPIToken, QStringLiteral(VOXLET_CLOUD_API_TOKEN));
    // Checked once every field is filled, so a bad combination stops the command before any
    // session is made from it. The settings file is named because most of these values can only be
    // changed there.
    if (const QString problem = service.problem(); !problem.isEmpty())
        throw Failure(problem + QStringLiteral(" (Voxlet's settings in %1)").arg(settingsFile()));
    return service;
}

QString storeFolderOf(const QCommandLineParser& parser)
{
    // Without --container this is the option's registered default; the cloudContainer setting
    // plays no part for the embedded store. The identifier is checked before a folder is derived
    // from it.
    const QString container = parser.value(containerOption);
    if (!embedded::isSafeContainer(container))
        throw Failure(QStringLiteral("\"%1\" is not a valid container identifier").arg(container));
    return embedded::storeFolder(container);
}

// Runs `open`, turning a store that is not there into a Failure that says what to do.
template <typename Open> auto openingStore(const QString& folder, Open open)
{
    try {
        return open();
    } catch (const CloudError& error) {
        // Only unknownItem means that the store is absent. Any other CloudError goes on unchanged,
        // and main prints its own description.
        if (error.errorCode() == CloudErrorCode::unknownItem)
            throw Failure(QStringLiteral("no cloud store at %1 (send a recording or start Voxlet first)").arg(folder));
        throw;
    }
}

} // namespace

void setUpParser(QCommandLineParser& parser, const QString& usage, const QString& description)
{
    parser.setApplicationDescription(QStringLiteral("Usage: voxlet-phone %1\n\n%2").arg(usage, description));
    parser.addHelpOption();
    // Registered without a default value, so that an absent --cloud can be told from a given one
    // and leaves the choice to the setting.
    parser.addOption(QCommandLineOption(cloudOption,
                                        QStringLiteral("Where the recordings go: \"embedded\" (the cloud store on this "
                                                       "computer) or \"web\" (the cloud service, signed in with "
                                                       "Voxlet's sign-in). Default: Voxlet's cloudBackend setting, "
                                                       "else embedded."),
                                        QStringLiteral("backend")));
    parser.addOption(
        QCommandLineOption(containerOption,
                           QStringLiteral("Cloud container (default %1; on the web, Voxlet's cloudContainer setting).")
                               .arg(embedded::defaultContainer()),
                           QStringLiteral("id"), embedded::defaultContainer()));
}

QString cloudOptionProblem(const QCommandLineParser& parser)
{
    if (parser.isSet(cloudOption) && parser.value(cloudOption) != embeddedChoice
        && parser.value(cloudOption) != webChoice)
        return QStringLiteral("--cloud takes \"embedded\" or \"web\"");
    return {};
}

void showHelp(const QCommandLineParser& parser)
{
    // Qt's own first line names the program by its path and leaves the command out: the
    // description starts with ours.
    const QString help = parser.helpText();
    // Drops everything up to the first line break. Were there none, indexOf would give -1 and
    // mid(0) would print the whole text. The temporary stream flushes at the end of this
    // statement, so the help is out before the throw.
    QTextStream(stdout) << QStringView(help).mid(help.indexOf(u'\n') + 1);
    throw HelpShown();
}

void parse(QCommandLineParser& parser, const QStringList& arguments, int positionalCount)
{
    // The order matters: --help is looked at before the arguments are counted, so "send --help"
    // shows the help instead of complaining about a missing argument. The value of --cloud is
    // checked last. The first entry of the arguments is the command's name, which the parser skips
    // as a program name.
    QString error;
    if (!parser.parse(arguments))
        error = parser.errorText();
    else if (parser.isSet(QStringLiteral("help")))
        showHelp(parser);
    else if (parser.positionalArguments().size() != positionalCount)
        error = positionalCount == 0 ? QStringLiteral("this command takes no arguments")
                                     : QStringLiteral("expected %1 argument(s); see --help").arg(positionalCount);
    else
        error = cloudOptionProblem(parser);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "voxlet-phone %s: %s\n", qPrintable(arguments.value(0)), qPrintable(error));
        // Bad usage ends with 2, as an unknown command does in main; a Failure ends with 1.
        std::exit(2);
    }
}

// `create` matters only for the embedded store; the web branch ignores it.
std::unique_ptr<PhoneCloud> openCloud(const QCommandLineParser& parser, bool create)
{
    // Settings keeps a reference to these defaults, so they must be declared first and outlive it.
    JsonFileDefaults defaults(settingsFile());
    printDamage(defaults);
    const Settings settings(defaults);
    if (choosesWeb(parser, settings))
        return std::make_unique<WebPhoneCloud>(webService(parser, settings));
    const QString folder = storeFolderOf(parser);
    // The lambda spells out its return type because openingStore returns whatever the lambda does:
    // it must be the base pointer, to match the web branch. Capturing by reference is fine, since
    // the lambda runs before this function returns.
    return openingStore(
        folder, [&]() -> std::unique_ptr<PhoneCloud> { return std::make_unique<EmbeddedPhoneCloud>(folder, create); });
}

std::optional<QDateTime> pasteRequestServedHere(const QString& recordName)
{
    JsonFileDefaults defaults(settingsFile());
    // A copy held by name, because the iterator below points into it. If the stored map holds even
    // one value that is not a date it reads as empty, and every name then gives nothing.
    const auto served = Settings(defaults).handledPasteRequests();
    const auto found = served.constFind(recordName);
    return found == served.constEnd() ? std::nullopt : std::optional(*found);
}

QString embeddedStoreFolder(const QCommandLineParser& parser)
{
    JsonFileDefaults defaults(settingsFile());
    printDamage(defaults);
    if (choosesWeb(parser, Settings(defaults)))
        throw Failure(QStringLiteral("this command needs the embedded cloud store (--cloud embedded); on the web, "
                                     "Voxlet signs in and the service's faults are its own"));
    return storeFolderOf(parser);
}

std::unique_ptr<embedded::StoreEngine> openEmbeddedStore(const QCommandLineParser& parser, bool create)
{
    // Making the engine does not open it yet; the folder is settled first, so a web choice or a
    // bad container fails before the store is touched.
    auto store = std::make_unique<embedded::StoreEngine>(embeddedStoreFolder(parser));
    openingStore(store->folder(), [&] {
        store->open(create);
        return true;
    });
    // Must follow open(), since the notices are about what opening did.
    printNotices(*store);
    return store;
}

QDateTime dateOption(const QCommandLineParser& parser, const QString& option)
{
    if (!parser.isSet(option))
        return QDateTime::currentDateTimeUtc();
    const QString text = parser.value(option);
    const QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Text without a zone parses as local time and is refused, since its meaning would depend on
    // this computer. "2025-03-01T12:00:00+02:00" is accepted and returned as 10:00 UTC.
    if (!date.isValid() || date.timeSpec() == Qt::LocalTime)
        throw Failure(QStringLiteral("--%1 \"%2\" is not an ISO 8601 date with a time zone, e.g. 2025-03-01T10:00:00Z")
                          .arg(option, text));
    return date.toUTC();
}

Record fetchRecording(PhoneCloud& cloud, const QString& name)
{
    try {
        return cloud.fetch(RecordID {name, recordingsZone});
    } catch (const CloudError& error) {
        // A zone that does not exist holds no recordings, so both codes mean the same to the user.
        if (error.errorCode() == CloudErrorCode::unknownItem || error.errorCode() == CloudErrorCode::zoneNotFound)
            throw Failure(QStringLiteral("no recording named \"%1\"").arg(name));
        throw;
    }
}

Record saveRecord(PhoneCloud& cloud, const Record& record, SavePolicy policy)
{
    // A refusal arrives inside the result, while other trouble may be thrown as CloudError and
    // passes through. One record goes in, so the first entry is the one that answers it. Callers
    // get the record the cloud returned, not the one they passed.
    const ModifyResult result = cloud.modify({record}, {}, policy);
    const RecordResult& saved = result.saved.first();
    if (saved.error)
        throw Failure(saved.error->localizedDescription());
    return *saved.record;
}

QList<Record> recordsOfType(PhoneCloud& cloud, const RecordZoneID& zone, const QString& type)
{
    QList<Record> records;
    // No token asks for the zone from its beginning. Each page's token is where the next call goes
    // on.
    std::optional<ServerChangeToken> token;
    ZoneChanges page;
    do {
        try {
            page = cloud.zoneChanges(zone, token);
        } catch (const CloudError& error) {
            if (error.errorCode() == CloudErrorCode::zoneNotFound)
                return records; // nothing was ever saved there
            throw;
        }
        for (const RecordResult& result : page.records) {
            // Entries that carry no record are passed over, as are records of other types sharing
            // the zone.
            if (result.record && result.record->recordType() == type)
                records.append(*result.record);
        }
        // Must be taken before the loop goes round, or the same page would be asked for again.
        token = page.changeToken;
    } while (page.moreComing);
    return records;
}

void printLine(const QString& line)
{
    // The temporary stream hands its text to stdout at the end of the statement; main checks
    // afterwards that it could be written.
    QTextStream(stdout) << line << '\n';
}

QString tableRow(const QStringList& values, const QList<qsizetype>& widths)
{
    QString row;
    // With widths 3 and 5, "a" and "bcd" give "a", four spaces, "bcd": two of padding and two
    // between columns. A value longer than its width is not cut, and a missing width counts as 0.
    for (qsizetype i = 0; i < values.size(); ++i)
        row += i + 1 < values.size() ? values[i].leftJustified(widths.value(i)) + QStringLiteral("  ") : values[i];
    return row;
}

void printNotices(embedded::StoreEngine& store)
{
    for (const QString& notice : store.takeNotices())
        QTextStream(stderr) << notice << '\n';
}

} // namespace voxlet::phone
