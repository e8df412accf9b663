// SPDX-License-Identifier: GPL-3.0-or-later
// The Transcriber on the real engine, with the trained test model, as the program runs it.
#include "engine/model/variant_converter.h"
#include "platform/speech/hub_speech_engine.h"
#include "tests/support/virtual_clock.h"
#include "transcription/clean_transcript.h"
#include "transcription/transcriber.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace voxlet;
using namespace voxlet::test;

// Converts the trained model into a variant folder, lets Transcriber find and load it from there,
// and compares the cleaned transcript of a recording with the text stored beside it.
// VOXLET_TEST_DATA must name the folder holding the model, the audio and that text.
TEST(TranscriberOnTheEngine, TheTrainedModelHearsItsFixturePhrase)
{
    const QString data = qEnvironmentVariable("VOXLET_TEST_DATA");
    QTemporaryDir home;
    const QString variant = QDir(home.path()).filePath("models/owner/name/synth.en");
    engine::convertGgmlToVariant((data + "/model/ggml-synth.en.bin").toStdString(), variant.toStdString());

    SpeechEngineSettings settings = defaultSpeechEngineSettings(home.path());
    settings.threads = 2;
    HubSpeechEngine speech(settings);
    Transcriber transcriber(speech, QDir(home.path()).filePath("models/owner/name"));

    bool ready = false;
    std::optional<QString> text;
    // Everything goes in as parameters, not captures: the lambda object is gone after this
    // statement, while the coroutine is still suspended.
    [](Transcriber& t, QString audio, bool& isReady, std::optional<QString>& result) -> QCoro::Task<> {
        co_await t.prepare([](const TranscriberState&) {});
        isReady = t.isReady();
        result = co_await t.transcribe(audio);
    }(transcriber, data + "/model/speech.m4a", ready, text);
    // The engine works in real time on its workers, so moving virtual time would not help; up to
    // 60 s are allowed.
    ASSERT_TRUE(VirtualClock::settleUntil([&] { return text.has_value(); }, 60000));
    EXPECT_TRUE(ready);

    QFile expected(data + "/model/speech.txt");
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    EXPECT_EQ(cleanTranscript(*text), QString::fromUtf8(expected.readAll()).trimmed());
}
