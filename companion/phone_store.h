// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "companion/phone_cloud.h"
#include "core/cloud_layout.h"
#include "platform/cloud/embedded/store_engine.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <memory>
#include <optional>
#include <stdexcept>

namespace voxlet::phone {

// A failure the user can act on; main prints it as one line and exits non-zero.
class Failure : public std::runtime_error
{
public:
    explicit Failure(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
};

// A command's help was printed; main ends as after any output.
struct HelpShown
{
};

inline const cloud::RecordZoneID recordingsZone = recordingsZoneID();
inline const cloud::RecordZoneID statusZone = statusZoneID();

// A parser with --help, --cloud and --container, for one command.
void setUpParser(QCommandLineParser& parser, const QString& usage, const QString& description);
// What is wrong with --cloud, or nothing.
QString cloudOptionProblem(const QCommandLineParser& parser);
// Prints the command's help and throws HelpShown.
[[noreturn]] void showHelp(const QCommandLineParser& parser);
// Parses the command's arguments; on bad input prints the reason and exits with 2; --help shows
// the help.
void parse(QCommandLineParser& parser, const QStringList& arguments, int positionalCount);

// The cloud Voxlet uses, chosen and found the same way: --cloud, else Voxlet's cloudBackend
// setting, else the embedded store. Only commands that add to the embedded store create it.
std::unique_ptr<PhoneCloud> openCloud(const QCommandLineParser& parser, bool create);
// For the commands that change the embedded store's own switches: its folder, or a Failure
// when the web API was chosen.
QString embeddedStoreFolder(const QCommandLineParser& parser);
std::unique_ptr<cloud::embedded::StoreEngine> openEmbeddedStore(const QCommandLineParser& parser, bool create);

// The date of the last paste request of `recordName` that Voxlet on this computer served; it
// serves only a later one.
std::optional<QDateTime> pasteRequestServedHere(const QString& recordName);

// An ISO 8601 date with "Z" or an offset, or now when the option is absent.
QDateTime dateOption(const QCommandLineParser& parser, const QString& option);

cloud::Record fetchRecording(PhoneCloud& cloud, const QString& name);
// Saves one record; a refused save becomes a Failure.
cloud::Record saveRecord(PhoneCloud& cloud, const cloud::Record& record, cloud::SavePolicy policy);
// Every record of `type` in `zone`.
QList<cloud::Record> recordsOfType(PhoneCloud& cloud, const cloud::RecordZoneID& zone, const QString& type);

void printLine(const QString& line);
// One line of a table: each value padded to its column's width, two spaces apart, the last as it
// is. Values are taken as they are: a "%3" in a name from the cloud stays "%3".
QString tableRow(const QStringList& values, const QList<qsizetype>& widths);
// What opening the store set aside or mended, on standard error: the phone's output stays its own.
void printNotices(cloud::embedded::StoreEngine& store);

} // namespace voxlet::phone
