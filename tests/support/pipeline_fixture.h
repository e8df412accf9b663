// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/cloud_layout.h"
#include "delivery/delivery.h"
#include "inbox/recording_pipeline.h"
#include "tests/support/fake_delivery.h"
#include "tests/support/inbox_fixture.h"

#include <QUrl>

namespace voxlet::test {

// The real recording pipeline and the real Delivery over recording fakes, on an Inbox whose own
// background work talks to a cloud of its own: `cloud` holds only what the pipeline asked.
class PipelineFixture : public InboxFixture
{
protected:
    static inline const QString thisMac = QStringLiteral("THIS-MAC");

    PipelineFixture()
    {
        analytics.configure(QStringLiteral("analytics.json"));
        defaults.values.insert(settingsKey::macID, thisMac);
    }
    ~PipelineFixture() override
    {
        // Both hold references to the fakes below.
        pipeline.reset();
        inbox.reset();
    }

    // With `modelLoaded` false the speech engine stays loading.
    RecordingPipeline& startPipeline(bool modelLoaded = true)
    {
        if (modelLoaded)
            speechEngine.creations.open();
        Inbox& box = start(inboxCloud, localAccounts);
        clock.settle();
        QObject::connect(&box, &Inbox::isBusyChanged, [this, &box] { busyChanges.append(box.isBusy()); });
        pipeline = std::make_unique<RecordingPipeline>(box, transcriber, delivery, cloud, settings, telemetry, clock);
        return *pipeline;
    }

    // A recording as fetched from the cloud: no field marked changed.
    static cloud::Record fetched(const QString& name, QMap<QString, cloud::FieldValue> fields)
    {
        return cloud::Record::fromServer(recordTypeRecording, cloud::RecordID {name, recordingsZoneID()},
                                         std::move(fields), "tag", QDateTime(), QDateTime());
    }

    // The same, with a few bytes of audio on disk as the fetched asset.
    cloud::Record withAudio(const QString& name, QMap<QString, cloud::FieldValue> fields)
    {
        fields.insert(recordingField::audio, cloud::Asset {audioFile(name)});
        return fetched(name, std::move(fields));
    }

    QString audioFile(const QString& name)
    {
        QDir().mkpath(dataHome.filePath(QStringLiteral("incoming")));
        const QString path = dataHome.filePath(QStringLiteral("incoming/%1.m4a").arg(name));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("audio");
        return path;
    }

    QDateTime secondsAgo(double seconds) const { return clock.now().addMSecs(qint64(-seconds * 1000)); }

    // Starts processing; it runs until it waits on the clock. `result` is set once it returns.
    void begin(const cloud::Record& record) { begin(record, result); }
    // The same, with the answer written to `answer`: for a second processing that overlaps the first.
    void begin(const cloud::Record& record, std::optional<bool>& answer)
    {
        answer.reset();
        run(*pipeline, record, answer);
        clock.settle();
    }
    // Processes the record to the end, past the delay before the paste.
    std::optional<bool> process(const cloud::Record& record)
    {
        begin(record);
        clock.advance(Delivery::autoPasteDelay);
        return result;
    }

    QStringList clipboardWrites() const
    {
        QStringList texts;
        for (const QString& call : pasteboard.calls) {
            if (call.startsWith(QStringLiteral("set ")))
                texts.append(call.mid(4));
        }
        return texts;
    }
    // Key presses and releases, without the questions asked before them.
    QStringList keysPosted() const
    {
        QStringList keys;
        for (const QString& call : keyEvents.calls) {
            if (call.startsWith(QStringLiteral("down ")) || call.startsWith(QStringLiteral("up ")))
                keys.append(call);
        }
        return keys;
    }
    QList<cloud::Record> writtenBack() const
    {
        QList<cloud::Record> records;
        for (const auto& call : cloud.modifyCalls)
            records.append(call.save);
        return records;
    }
    QList<EventParameters> events(const QString& name) const
    {
        QList<EventParameters> found;
        for (const auto& event : analytics.events) {
            if (event.name == name)
                found.append(event.parameters.value_or(EventParameters {}));
        }
        return found;
    }
    // One parameter of the last event of that name; none when absent.
    std::optional<EventValue> lastParameter(const QString& event, const QString& parameter) const
    {
        const auto all = events(event);
        if (all.isEmpty())
            return std::nullopt;
        for (const auto& [key, value] : all.last()) {
            if (key == parameter)
                return value;
        }
        return std::nullopt;
    }

    FakeCloudDatabase inboxCloud {clock};
    RecordingPasteboard pasteboard;
    RecordingKeyEvents keyEvents;
    RecordingSound sound;
    RecordingUrlOpener urlOpener;
    Delivery delivery {{settings, telemetry, pasteboard, keyEvents, sound, urlOpener}, QUrl()};
    std::unique_ptr<RecordingPipeline> pipeline;
    std::optional<bool> result;
    QList<bool> busyChanges;

private:
    static QCoro::Task<> run(RecordingPipeline& pipeline, cloud::Record record, std::optional<bool>& result)
    {
        result = co_await pipeline.processRecording(record);
    }
};

} // namespace voxlet::test
