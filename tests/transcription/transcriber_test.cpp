// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/fake_speech_engine.h"
#include "tests/support/virtual_clock.h"
#include "transcription/clean_transcript.h"
#include "transcription/transcriber.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace voxlet;
using namespace voxlet::test;

namespace {

// Runs Transcriber against a fake engine, with variant folders made of empty files in a temporary
// home. Each test places folders or sets up the fake, calls prepare(), and then checks the states
// reported, the folders the engine was asked to load and what is left on disk. Unless a test holds
// the downloads back, prepare() has finished when it returns, so results are read without running
// an event loop.
class TranscriberTest : public ::testing::Test
{
protected:
    QString repository() const { return QDir(home.path()).filePath("models/owner/name"); }

    // A variant folder holding the named parts.
    QString placeVariant(const QString& name, const QStringList& parts = Transcriber::requiredModelFiles)
    {
        const QString folder = QDir(repository()).filePath(name);
        QDir().mkpath(folder);
        // Opening for writing creates an empty file, which is enough because only the presence of
        // regular files is checked.
        for (const QString& part : parts)
            QFile(QDir(folder).filePath(part)).open(QIODevice::WriteOnly);
        return folder;
    }

    // Runs prepare() to its end, on `transcriber` unless another is given, noting every state and
    // whether it threw.
    struct Outcome
    {
        QList<TranscriberState> states;
        bool finished = false;
        bool threw = false;
    };
    std::shared_ptr<Outcome> prepare() { return prepare(transcriber); }
    std::shared_ptr<Outcome> prepare(Transcriber& which)
    {
        // Shared with the coroutine and its callback, because with held downloads this function
        // returns while they still have states to add.
        auto outcome = std::make_shared<Outcome>();
        [](Transcriber& subject, std::shared_ptr<Outcome> outcome) -> QCoro::Task<> {
            try {
                co_await subject.prepare([outcome](const TranscriberState& s) { outcome->states.append(s); });
            } catch (...) {
                // The exception is noted here, not passed on: the task is dropped, so nobody would
                // receive it.
                outcome->threw = true;
            }
            outcome->finished = true;
        }(which, outcome);
        return outcome;
    }

    // Declared first because repository() reads it when the transcriber is built; it is also
    // destroyed last.
    QTemporaryDir home;
    FakeSpeechEngine engine;
    Transcriber transcriber {engine, repository()};
};

// Its text differs from the message expected in the tests, so seeing "No internet connection"
// shows that the error was translated.
const SpeechError offline(SpeechErrorKind::urlLoading, "The model hub cannot be reached: Host not found", 3);

} // namespace

// The leading 0.0 comes from the Transcriber itself, before the engine reports; the three
// fractions after it are the fake's.
TEST_F(TranscriberTest, WithoutAModelOnDiskTheRecommendedVariantIsDownloadedWithItsProgress)
{
    engine.progress = {0.25, 0.5, 1.0};
    const auto outcome = prepare();
    ASSERT_TRUE(outcome->finished && !outcome->threw);
    EXPECT_EQ(outcome->states,
              (QList<TranscriberState> {TranscriberState::downloading(0.0), TranscriberState::downloading(0.25),
                                        TranscriberState::downloading(0.5), TranscriberState::downloading(1.0),
                                        TranscriberState::loading(), TranscriberState::ready()}));
    EXPECT_EQ(engine.downloadedVariants, QStringList {"base"});
    EXPECT_EQ(engine.createdFrom, QStringList {engine.downloadedFolder});
    EXPECT_TRUE(transcriber.isReady());
}

// The incomplete folder has two of the three parts and must be passed over, while the leading dot
// must not hide the complete one. Not even a recommendation may be asked for, as that belongs to
// the download path.
TEST_F(TranscriberTest, AnyCompleteVariantOnDiskIsLoadedWithoutTheHub)
{
    placeVariant("incomplete", Transcriber::requiredModelFiles.mid(0, 2));
    const QString complete = placeVariant(".hidden-large");
    const auto outcome = prepare();
    ASSERT_TRUE(outcome->finished && !outcome->threw);
    EXPECT_EQ(outcome->states, (QList<TranscriberState> {TranscriberState::loading(), TranscriberState::ready()}));
    EXPECT_EQ(engine.recommendationCount, 0);
    EXPECT_TRUE(engine.downloadedVariants.isEmpty());
    EXPECT_EQ(engine.createdFrom, QStringList {complete});
}

// Folders are listed unsorted, so zero, one or two damaged ones may be tried before the good one.
// The checks hold for each case: with one tried, createdFrom has two entries and 3 - (2 - 1) = 2
// folders remain.
TEST_F(TranscriberTest, AVariantThatDoesNotLoadIsSetAsideAndTheNextOneLoaded)
{
    engine.damagedFolders = {placeVariant("damaged-1"), placeVariant("damaged-2")};
    const QString good = placeVariant("good");
    const auto outcome = prepare();
    ASSERT_TRUE(outcome->finished && !outcome->threw);
    EXPECT_EQ(engine.createdFrom.last(), good);
    EXPECT_TRUE(engine.downloadedVariants.isEmpty());
    for (const QString& tried : engine.createdFrom.mid(0, engine.createdFrom.size() - 1)) {
        EXPECT_TRUE(engine.damagedFolders.contains(tried));
        EXPECT_FALSE(QFileInfo::exists(tried)) << "set aside: " << tried.toStdString();
    }
    EXPECT_EQ(Transcriber::localModelFolders(repository()).size(), 3 - (engine.createdFrom.size() - 1))
        << "the rest stay where they are";
}

// Both rounds damage a folder of the same name, so the extra marker file tells which of the two
// was kept.
TEST_F(TranscriberTest, OnlyTheNewestVariantSetAsideIsKept)
{
    const QString setAside = QDir(home.path()).filePath("models/.set-aside");
    for (const QString marker : {"first", "second"}) {
        SCOPED_TRACE(marker.toStdString());
        const QString damaged = placeVariant("base", Transcriber::requiredModelFiles + QStringList {marker});
        engine.damagedFolders = {damaged};
        // A new Transcriber each round, as one that is already ready would return without looking
        // at the disk.
        Transcriber fresh(engine, repository());
        const auto outcome = prepare(fresh);
        ASSERT_TRUE(outcome->finished && !outcome->threw);
        EXPECT_FALSE(QFileInfo::exists(damaged));

        // The first round leaves one entry; the second must replace it, not add to it.
        const QStringList kept = QDir(setAside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_TRUE(QFileInfo::exists(QDir(setAside).filePath(kept.first() + "/" + marker)));
    }
}

// Only an invalidModel error condemns the folder. Running out of memory says nothing about the
// files, so the variant stays in place and the error ends the preparation.
TEST_F(TranscriberTest, AVariantThatCannotBeLoadedHereStaysAndIsNotDownloadedAgain)
{
    const QString variant = placeVariant("large");
    const SpeechError noMemory(SpeechErrorKind::modelNotLoaded, "The speech model cannot be loaded: out of memory");
    engine.createError = noMemory;
    const auto outcome = prepare();
    ASSERT_TRUE(outcome->finished);
    EXPECT_TRUE(outcome->threw);
    EXPECT_EQ(outcome->states.last(), TranscriberState::failed(noMemory.localizedDescription()));
    EXPECT_TRUE(QFileInfo::exists(variant));
    EXPECT_TRUE(engine.downloadedVariants.isEmpty());
}

TEST_F(TranscriberTest, OnlyRegularFilesMakeAVariant)
{
    const QString variant = placeVariant("piped", Transcriber::requiredModelFiles.mid(0, 2));
    // The pipe has the right name and completes the set of three, so only the check for a regular
    // file can reject the folder.
    ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(variant).filePath("MelSpectrogram.mlmodelc")).constData(), 0600), 0);
    EXPECT_EQ(Transcriber::localModelFolder(repository()), std::nullopt);
}

// The incomplete folder is still there in the last step, so the complete one must be found beside
// it.
TEST_F(TranscriberTest, LocalModelFolderNeedsAllThreeParts)
{
    EXPECT_EQ(Transcriber::localModelFolder(repository()), std::nullopt) << "a folder that does not exist";
    placeVariant("two-parts", {"AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"});
    EXPECT_EQ(Transcriber::localModelFolder(repository()), std::nullopt);
    const QString complete = placeVariant("tiny");
    EXPECT_EQ(Transcriber::localModelFolder(repository()), complete);
}

// Holding the download keeps the first call suspended, so the second finds a preparation to join.
// The second half repeats this after the failure, to show that a failed attempt is not remembered.
TEST_F(TranscriberTest, TwoPreparationsShareOneDownloadAndOnlyTheStarterReportsFailure)
{
    engine.holdDownloads();
    engine.downloadError = offline;
    const auto starter = prepare();
    const auto joiner = prepare();
    // Opening the gate lets the download end, and with it both calls, before the next line.
    engine.downloads.open();
    ASSERT_TRUE(starter->finished && joiner->finished);
    EXPECT_TRUE(starter->threw && joiner->threw);
    EXPECT_EQ(engine.downloadedVariants.size(), 1);
    EXPECT_EQ(starter->states.last(), TranscriberState::failed("No internet connection"));
    // The joiner learns of the failure by the exception alone.
    EXPECT_TRUE(joiner->states.isEmpty());

    engine.downloadError.reset();
    engine.holdDownloads();
    const auto second = prepare();
    const auto secondJoiner = prepare();
    engine.downloads.open();
    EXPECT_TRUE(!second->threw && !secondJoiner->threw);
    // The failed attempt stopped at the download and never reached loading, so the one instance is
    // from the second attempt.
    EXPECT_EQ(engine.createdFrom.size(), 1) << "one instance";
    EXPECT_EQ(secondJoiner->states, QList<TranscriberState> {TranscriberState::ready()});
}

// The counts after the second call equal those after the first, so neither the download nor the
// loading was repeated.
TEST_F(TranscriberTest, PreparingWhenReadyReportsReadyAndAsksNothing)
{
    ASSERT_FALSE(prepare()->threw);
    const int downloads = int(engine.downloadedVariants.size());
    const auto again = prepare();
    EXPECT_EQ(again->states, QList<TranscriberState> {TranscriberState::ready()});
    EXPECT_EQ(engine.downloadedVariants.size(), downloads);
    EXPECT_EQ(engine.createdFrom.size(), 1);
}

// An offline error is recognised by its domain and gets a fixed message; another speech error
// keeps its own description.
TEST_F(TranscriberTest, FailureMessages)
{
    const struct
    {
        const char* name;
        std::exception_ptr error;
        QString message;
    } cases[] = {
        {"url loading, any code", std::make_exception_ptr(offline), "No internet connection"},
        {"other speech error", std::make_exception_ptr(SpeechError(SpeechErrorKind::damagedDownload, "It is damaged.")),
         "It is damaged."},
    };
    for (const auto& row : cases)
        EXPECT_EQ(Transcriber::failureMessage(row.error), row.message) << row.name;
}

// Pieces are joined untouched: the leading space of " Hello." survives, since trimming is left to
// cleanTranscript(), and no pieces give an empty text, not a missing one.
TEST_F(TranscriberTest, TranscribeJoinsThePiecesAsReturnedAndNeedsAModel)
{
    const auto transcribe = [this](QString path) {
        // Separate flags tell an empty transcript from none at all: the optional stays unset when
        // the call throws.
        auto result = std::make_shared<std::optional<QString>>();
        auto unavailable = std::make_shared<bool>(false);
        [](Transcriber& t, QString path, auto result, auto unavailable) -> QCoro::Task<> {
            try {
                *result = co_await t.transcribe(path);
            } catch (const TranscriptionUnavailable&) {
                *unavailable = true;
            }
        }(transcriber, path, result, unavailable);
        // Copies the values at once, so it relies on the fake engine answering before the
        // coroutine call returns.
        return std::pair {*result, *unavailable};
    };
    EXPECT_TRUE(transcribe("/take.m4a").second) << "before the model is ready";
    // The refusal must come before the engine sees the file.
    EXPECT_TRUE(engine.transcribedFiles.isEmpty());

    ASSERT_FALSE(prepare()->threw);
    const struct
    {
        QStringList pieces;
        QString joined;
    } cases[] = {
        {{"Hello there.", "How are you?"}, "Hello there. How are you?"},
        {{" Hello."}, " Hello."},
        {{}, ""},
    };
    for (const auto& row : cases) {
        engine.transcript = row.pieces;
        EXPECT_EQ(transcribe("/take.m4a").first, row.joined);
    }
}

// An annotation runs from an opening bracket to the first closing one, so "a [b [c] d] e" loses
// "[b [c]" and keeps "d]", and a bracket never closed stays. What removal leaves is then
// collapsed: the two spaces around it become one. A lone line break survives but two become a
// space, and a no-break space counts as white space.
TEST(CleanTranscript, FollowsTheDeliveredTextRule)
{
    const struct
    {
        QString text;
        QString cleaned;
    } cases[] = {
        {" Hello.", "Hello."},
        {"[noise]", ""},
        {" Hi [music]  there\n", "Hi there"},
        {"one\ntwo", "one\ntwo"},
        {"one\n\ntwo", "one two"},
        {"a [b [c] d] e", "a d] e"},
        {"a [b c", "a [b c"},
        {QString::fromUtf8(" Grüße\u00a0 dir "), QString::fromUtf8("Grüße dir")},
    };
    for (const auto& row : cases)
        EXPECT_EQ(cleanTranscript(row.text), row.cleaned) << row.text.toStdString();
}
