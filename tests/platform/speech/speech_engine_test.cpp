// SPDX-License-Identifier: GPL-3.0-or-later
// The speech engine as the program uses it: the recommendation, then download, load and
// transcription of a small model from a loopback hub.
#include "platform/speech/hub_speech_engine.h"
#include "platform/speech/model_recommendation.h"
#include "tests/platform/speech/model_hub_server.h"
#include "tests/platform/speech/task_outcome.h"
#include "tests/support/engine/engine_fixtures.h"
#include "tests/support/engine/one_cpu.h"
#include "tests/support/engine/synthetic_audio.h"
#include "tests/support/test_files.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace voxlet {
namespace {

// The first two tests ask for a recommendation directly, from made-up machines and from the real
// one held to a single CPU. The others share a fixture that serves one model file from the
// loopback hub, writes a recording into a temporary folder and points the engine at both. Every
// asynchronous call goes through test::finish, which blocks until the task ends and hands back
// either a value or an error. The stages feed each other: the folder from the download goes to
// createInstance, and the instance it yields does the transcribing.
constexpr std::uint64_t gib = 1024ull * 1024 * 1024;

// Both resources have to suffice: one core gives "tiny" even with 32 GiB, and 16 cores with 12 GiB
// stay at "small". Zero stands for unknown, not for a tiny machine, so {0, 0} gives "base".
TEST(ModelRecommendationTest, TheVariantFollowsMemoryAndCores)
{
    const struct
    {
        const char* name;
        MachineResources machine;
        const char* variant;
    } cases[] = {
        {"unknown resources", {0, 0}, "base"},
        {"a small laptop", {3 * gib, 4}, "tiny"},
        {"a single core", {32 * gib, 1}, "tiny"},
        {"two cores and plenty of memory, like the test machines", {24 * gib, 2}, "base"},
        {"four cores, 8 GiB", {8 * gib, 4}, "small"},
        {"many cores but 12 GiB", {12 * gib, 16}, "small"},
        {"a workstation", {32 * gib, 8}, "large-v3-turbo"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const ModelRecommendation recommendation = recommendModel(row.machine);
        EXPECT_EQ(recommendation.defaultVariant, QString::fromLatin1(row.variant));
        EXPECT_TRUE(recommendation.supportedVariants.contains(recommendation.defaultVariant));
    }
    // A variant that is too heavy must move from the supported list to the disabled one, not
    // appear in both.
    const ModelRecommendation small = recommendModel({3 * gib, 4});
    EXPECT_TRUE(small.disabledVariants.contains(QStringLiteral("large-v3")));
    EXPECT_FALSE(small.supportedVariants.contains(QStringLiteral("large-v3")));
    EXPECT_GT(thisMachine().cores, 0);
}

// A machine's cores that this process may not run on (a container's CPU set, taskset) do not count.
TEST(ModelRecommendationTest, OnlyTheCoresThisProcessMayRunOnCount)
{
    // The lambda limits the life of the guard: thisMachine() has to run while oneCpu exists, and
    // the guard is gone before the checks below.
    const MachineResources pinned = [] {
        const test::OneCpu oneCpu;
        EXPECT_TRUE(oneCpu.pinned());
        return thisMachine();
    }();
    EXPECT_EQ(pinned.cores, 1);
    EXPECT_EQ(recommendModel(pinned).defaultVariant, QStringLiteral("tiny"));
}

// The explicit length keeps zero bytes inside the binary data, and QByteArray copies the bytes, so
// the vector may end with this function.
QByteArray fixture(const std::string& name)
{
    const std::vector<std::byte> bytes = engine::testing::readFixture(name);
    return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

class HubSpeechEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The path must agree with the repository name given to the engine below and with the
        // variant "base.en" that the download test asks for.
        server.serve("/voxlet/test-models/resolve/main/ggml-base.en.bin", fixture("en80-f16.bin.gz"));
        recording = temp.filePath(QStringLiteral("recording.wav"));
        engine::testing::writeWav(recording.toStdString(),
                                  engine::testing::speechAndPauses(2, {{0.2, 0.8}, {1.2, 1.9}}));
    }

    // The engine's initializer reads server and temp, so both must be declared before it. They are
    // also destroyed after it.
    test::ModelHubServer server;
    QTemporaryDir temp;
    QString recording;
    HubSpeechEngine speech {
        {server.url(), QStringLiteral("voxlet/test-models"), temp.filePath(QStringLiteral("Models")), 1}};
};

TEST_F(HubSpeechEngineTest, DownloadsLoadsAndTranscribesOffTheMainThread)
{
    QList<double> progress;
    const auto folder
        = test::finish(speech.downloadVariant(QStringLiteral("base.en"), [&](double f) { progress.append(f); }));
    // The message dereferences the error only when the assertion fails, which is when there is
    // one.
    ASSERT_TRUE(folder.value) << folder.error->localizedDescription().toStdString();
    EXPECT_EQ(*folder.value, speech.repositoryFolder() + QStringLiteral("/base.en"));
    EXPECT_EQ(progress.last(), 1.0);

    const auto instance = test::finish(speech.createInstance(*folder.value));
    ASSERT_TRUE(instance.value) << instance.error->localizedDescription().toStdString();

    const auto first = test::finish((*instance.value)->transcribe(recording));
    ASSERT_TRUE(first.value) << first.error->localizedDescription().toStdString();
    EXPECT_GE(first.value->size(), 2) << "longer than the small model's window: one text per chunk";
    const auto second = test::finish((*instance.value)->transcribe(recording));
    // This compares the optionals themselves, so a failed second run, with no value, does not pass
    // as equal.
    EXPECT_EQ(second.value, first.value) << "one instance serves one recording after another, the same way";

    const auto missing = test::finish((*instance.value)->transcribe(temp.filePath(QStringLiteral("gone.m4a"))));
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->kind(), SpeechErrorKind::unreadableAudio);
    EXPECT_TRUE(missing.error->localizedDescription().contains(QStringLiteral("gone.m4a")));
}

TEST_F(HubSpeechEngineTest, ALoadFailureSaysWhetherTheFilesAreBadOrOnlyUnreadableHere)
{
    // Files with the right names but no model in them.
    const QString garbage = temp.filePath(QStringLiteral("garbage"));
    QDir().mkpath(garbage);
    for (const char* part : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"})
        test::writeFile(QDir(garbage).filePath(QLatin1String(part)), QByteArray(4096, 'x'));

    // A folder that exists with unusable contents is a bad model; a folder that does not exist is
    // only a model that could not be loaded.
    const struct
    {
        QString folder;
        SpeechErrorKind expected;
    } cases[] = {
        {garbage, SpeechErrorKind::invalidModel},
        {temp.filePath(QStringLiteral("nothing-here")), SpeechErrorKind::modelNotLoaded},
    };
    for (const auto& row : cases) {
        const auto instance = test::finish(speech.createInstance(row.folder));
        ASSERT_TRUE(instance.error) << row.folder.toStdString();
        EXPECT_EQ(instance.error->kind(), row.expected) << row.folder.toStdString();
        EXPECT_TRUE(instance.error->localizedDescription().contains(row.folder));
    }
}

} // namespace
} // namespace voxlet
