// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/cloud_layout.h"
#include "platform/cloud/embedded/store_engine.h"

#include <QCommandLineParser>
#include <memory>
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

inline const cloud::RecordZoneID recordingsZone = recordingsZoneID();
inline const cloud::RecordZoneID statusZone = statusZoneID();

// A parser with --help and --container, for one command.
void setUpParser(QCommandLineParser& parser, const QString& usage, const QString& description);
// Parses the command's arguments; on bad input prints the reason and exits with 2.
void parse(QCommandLineParser& parser, const QStringList& arguments, int positionalCount);

// The store the app uses, found the same way. Only commands that add to the store create it.
std::unique_ptr<cloud::embedded::StoreEngine> openStore(const QCommandLineParser& parser, bool create);
QString storeFolder(const QCommandLineParser& parser);

// An ISO 8601 date with "Z" or an offset, or now when the option is absent.
QDateTime dateOption(const QCommandLineParser& parser, const QString& option);

cloud::Record fetchRecording(cloud::embedded::StoreEngine& store, const QString& name);
// Saves one record; a refused save becomes a Failure.
cloud::Record saveRecord(cloud::embedded::StoreEngine& store, const cloud::Record& record, cloud::SavePolicy policy);
// Every record of `type` in `zone`.
QList<cloud::Record> recordsOfType(cloud::embedded::StoreEngine& store, const cloud::RecordZoneID& zone,
                                   const QString& type);

void printLine(const QString& line);

} // namespace voxlet::phone
