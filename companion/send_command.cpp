// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/audio_duration.h"
#include "companion/commands.h"
#include "companion/phone_store.h"
#include "core/cloud_layout.h"

#include <QFileInfo>
#include <QUuid>

namespace voxlet::phone {

using namespace cloud;

// Turns a local audio file into a new recording in the cloud. The file is checked and measured
// first, then the record is filled in memory, and only after that is the cloud opened, its zones
// saved and the record stored. The printed name is the one the other commands take to find the
// recording.
int sendCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    setUpParser(
        parser, QStringLiteral("send AUDIO [options]"),
        QStringLiteral("Saves a \"Recording\" with AUDIO attached, as the phone app does, and prints its name."));
    parser.addPositionalArgument(QStringLiteral("audio"), QStringLiteral("Audio file (any format FFmpeg reads)."));
    parser.addOptions({
        {"created-at", "When it was recorded (ISO 8601, default now).", "time"},
        {"source", "Where it came from (default voxlet-phone).", "label", "voxlet-phone"},
        {"target-mac", "Only this computer (its macID) handles it.", "id"},
        {"phone-transcript", "A text the phone produced by itself.", "text"},
    });
    parse(parser, arguments, 1);

    const QFileInfo audio(parser.positionalArguments().first());
    if (!audio.isFile() || !audio.isReadable())
        throw Failure(QStringLiteral("cannot read audio file %1").arg(audio.filePath()));
    // Measuring also serves as the format check: a readable file without a duration, such as a
    // text file, stops here.
    const auto duration = audioDuration(audio.absoluteFilePath());
    if (!duration)
        throw Failure(QStringLiteral("%1 is not an audio file that can be read").arg(audio.filePath()));
    const QDateTime createdAt = dateOption(parser, QStringLiteral("created-at"));

    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    Record record(recordTypeRecording, RecordID {name, recordingsZone});
    // The asset holds the absolute path, which does not depend on the working directory.
    record.set(recordingField::audio, Asset {audio.absoluteFilePath()});
    record.set(recordingField::createdAt, createdAt);
    record.set(recordingField::duration, *duration);
    record.set(recordingField::source, parser.value(QStringLiteral("source")));
    // The two optional fields are set only when given, so "absent" stays distinct from "empty";
    // the source has a default and is set in either case.
    if (parser.isSet(QStringLiteral("target-mac")))
        record.set(recordingField::targetMac, parser.value(QStringLiteral("target-mac")));
    if (parser.isSet(QStringLiteral("phone-transcript")))
        record.set(recordingField::phoneTranscript, parser.value(QStringLiteral("phone-transcript")));

    // Opened this late so that a file refused above does not leave a newly created embedded store
    // behind.
    auto cloud = openCloud(parser, true);
    cloud->saveZones({recordingsZone, statusZone});
    // The record is new, so this policy makes a clash with an existing name a refused save, which
    // saveRecord turns into a Failure, instead of an overwrite.
    saveRecord(*cloud, record, SavePolicy::ifServerRecordUnchanged);
    printLine(name);
    return 0;
}

} // namespace voxlet::phone
