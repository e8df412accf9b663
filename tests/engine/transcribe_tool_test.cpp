// SPDX-License-Identifier: GPL-3.0-or-later
// voxlet-transcribe run the way a newcomer runs it: a fresh home folder, no model, then a model
// where Voxlet keeps it or named on the command line.
#include "engine/forward/kernels.h"
#include "engine/model/variant_converter.h"
#include "tests/support/engine/audio_test_tools.h"
#include "tests/support/engine/engine_fixtures.h"
#include "tests/support/engine/one_cpu.h"
#include "tests/support/engine/synthetic_audio.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace voxlet::engine {
namespace {

namespace fs = std::filesystem;

// Runs voxlet-transcribe as a child process and checks its exit code, standard output and standard
// error. The fixture makes a recording in a temporary folder, and `run` starts the tool there with
// an environment built from nothing, so settings of the machine running the tests do not leak in.
// Tests that need a model convert one first and either put it where the tool looks or name it with
// `--model`. The tests expect exit code 0 for success, 1 for a run that fails and 2 for a usage
// mistake; -1 means the tool gave no result.
struct Outcome
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

class TranscribeToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // AAC in .m4a, as the phone records.
        const fs::path wav = temp.path() / "recording.wav";
        testing::writeWav(wav, testing::speechAndPauses(2, {{0.3, 0.9}, {1.3, 1.8}}));
        recording = temp.path() / "recording.m4a";
        test::convertAudio(path(wav), {QStringLiteral("-c:a"), QStringLiteral("aac")}, path(recording));
    }

    // `output`, when given, receives standard output instead of the test.
    Outcome run(const QStringList& arguments, const QString& dataHome = {}, const QString& kernelSet = {},
                const QString& output = {})
    {
        // Starts empty rather than as a copy of the test's own environment, so a `VOXLET_KERNELS`
        // or `XDG_DATA_HOME` set by the developer cannot change a result. An empty argument leaves
        // its variable unset, not set to an empty string.
        QProcessEnvironment environment;
        if (!kernelSet.isEmpty())
            environment.insert(QStringLiteral("VOXLET_KERNELS"), kernelSet);
        environment.insert(QStringLiteral("HOME"), QString::fromStdString(home().string()));
        // The one value taken over from the test's own environment.
        environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        if (!dataHome.isEmpty())
            environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        QProcess process;
        process.setProcessEnvironment(environment);
        // Lets tests name files in the temporary folder without a path, such as "notes.txt" or
        // "silence.wav".
        process.setWorkingDirectory(QString::fromStdString(temp.path().string()));
        // With a file set here, `out` in the returned outcome stays empty.
        if (!output.isEmpty())
            process.setStandardOutputFile(output);
        process.start(QStringLiteral(VOXLET_TRANSCRIBE_TOOL), arguments);
        // False when the tool never started as well as when the minute runs out. The default
        // outcome carries -1, which no test expects, so either case fails the caller's exit code
        // check.
        if (!process.waitForFinished(60'000))
            return {};
        return {process.exitCode(), process.readAllStandardOutput().toStdString(),
                process.readAllStandardError().toStdString()};
    }

    // Names the folder without creating it.
    fs::path home() const { return temp.path() / "home"; }
    QString path(const fs::path& p) const { return QString::fromStdString(p.string()); }

    // A small random-weight model converted into a variant folder.
    fs::path installModel(const fs::path& variant)
    {
        // The same fixture each time, so two installs in one test hold the same weights and their
        // transcripts can be compared.
        convertGgmlToVariant(testing::unpackModel("en80-f16.bin.gz", temp.path()).string(), variant.string());
        return variant;
    }

    testing::TempFolder temp;
    fs::path recording;
};

TEST_F(TranscribeToolTest, HelpAndUsageMistakes)
{
    // No model is installed, so help has to be answered before the tool looks for one.
    const Outcome help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: voxlet-transcribe FILE [--model DIR] [--threads N] [--verbose]"),
              std::string::npos);

    // None of the named files exist. A missing recording gives exit code 1, so the 2 expected here
    // shows that the arguments are checked before a file is opened. The thread count 0 is a number
    // but is still refused.
    const struct
    {
        const char* name;
        QStringList arguments;
        const char* says;
    } mistakes[] = {
        {"no file", {}, "which file?"},
        {"two files", {QStringLiteral("a.wav"), QStringLiteral("b.wav")}, "one file at a time"},
        {"no thread count", {QStringLiteral("a.wav"), QStringLiteral("--threads")}, "missing value: --threads"},
        {"a bad thread count",
         {QStringLiteral("--threads"), QStringLiteral("0"), QStringLiteral("a.wav")},
         "--threads takes a number"},
        {"an unknown option", {QStringLiteral("--fast"), QStringLiteral("a.wav")}, "unknown option"},
    };
    for (const auto& row : mistakes) {
        SCOPED_TRACE(row.name);
        const Outcome outcome = run(row.arguments);
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_NE(outcome.err.find(row.says), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("usage:"), std::string::npos);
    }
}

TEST_F(TranscribeToolTest, WithoutAModelItSaysWhereItLookedAndHowToGetOne)
{
    // No data folder is passed, so `XDG_DATA_HOME` is unset and the search falls back to
    // `.local/share` under the home.
    const Outcome outcome = run({path(recording)});
    EXPECT_EQ(outcome.exitCode, 1);
    const fs::path expected = home() / ".local/share/Voxlet/Models/models" / VOXLET_MODEL_REPOSITORY;
    EXPECT_NE(outcome.err.find("no speech model in " + expected.string()), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("voxlet-convert-model"), std::string::npos);
    EXPECT_TRUE(outcome.out.empty());
}

TEST_F(TranscribeToolTest, PrintsTheTranscriptWithVoxletsModelOrTheOneNamed)
{
    const fs::path dataHome = temp.path() / "data";
    // `XDG_DATA_HOME` takes the place of `.local/share`; the path below it is the same as in the
    // test without a model. The tool has to find the variant folder "base.en" by itself.
    installModel(dataHome / "Voxlet/Models/models" / VOXLET_MODEL_REPOSITORY / "base.en");

    const Outcome found = run({path(recording)}, path(dataHome));
    EXPECT_EQ(found.exitCode, 0) << found.err;
    // The weights are random, so no particular text can be expected, only its form: one line with
    // its line end.
    EXPECT_EQ(std::count(found.out.begin(), found.out.end(), '\n'), 1) << "one line: " << found.out;

    const fs::path other = installModel(temp.path() / "elsewhere");
    // Without the data folder, the model can come only from `--model`. This run has one thread and
    // the first had the default number, so the text must not depend on the thread count either.
    const Outcome named = run(
        {path(recording), QStringLiteral("--model"), path(other), QStringLiteral("--threads"), QStringLiteral("1")});
    EXPECT_EQ(named.exitCode, 0) << named.err;
    EXPECT_EQ(named.out, found.out) << "the same model and recording give the same text";
}

// The kernel set named in the environment is the one that runs, when the processor runs it;
// --verbose says so, and the transcript stays on standard output alone.
TEST_F(TranscribeToolTest, VerboseSaysWhichKernelsAndThreadsRun)
{
    const fs::path model = installModel(temp.path() / "model");
    const QStringList arguments {path(recording),     QStringLiteral("--model"),
                                 path(model),         QStringLiteral("--threads"),
                                 QStringLiteral("2"), QStringLiteral("--verbose")};
    const Outcome best = run(arguments);
    EXPECT_EQ(best.exitCode, 0) << best.err;
    // The first runnable set is the one the tool should choose by itself. The list is asked for in
    // the test process, which runs on the same processor.
    const std::string says
        = "model " + model.string() + ", kernels " + kernels::runnableKernelSets().front() + ", 2 threads";
    EXPECT_NE(best.err.find(says), std::string::npos) << best.err;

    const Outcome forced = run(arguments, {}, QStringLiteral("portable"));
    EXPECT_NE(forced.err.find("kernels portable, 2 threads"), std::string::npos) << forced.err;
    // The kernel sets may differ in speed and rounding, but the transcript must be the same.
    EXPECT_EQ(forced.out, best.out);

    // An unknown name is no error: the tool must report the same line as when the variable is
    // unset.
    const Outcome unknown = run(arguments, {}, QStringLiteral("avx9000"));
    EXPECT_NE(unknown.err.find(says), std::string::npos) << "an unknown set leaves the best: " << unknown.err;
}

// Pinned to one core (a container's CPU set, taskset), the default is one thread, not one per
// core of the machine: the others would only take turns spinning on it.
TEST_F(TranscribeToolTest, DefaultThreadsAreTheCoresItMayRunOn)
{
    const fs::path model = installModel(temp.path() / "model");
    // The lambda keeps `oneCpu` alive until the tool has finished and ends it before the checks
    // below.
    const Outcome pinned = [&] {
        // The tool inherits the affinity of the thread that starts it.
        const test::OneCpu oneCpu;
        // `ASSERT_TRUE` would not compile here, because it returns without a value and this lambda
        // returns an `Outcome`.
        EXPECT_TRUE(oneCpu.pinned());
        return run({path(recording), QStringLiteral("--model"), path(model), QStringLiteral("--verbose")});
    }();
    EXPECT_EQ(pinned.exitCode, 0) << pinned.err;
    // The leading comma and space matter: "1 threads" alone would also be found in "11 threads".
    EXPECT_NE(pinned.err.find(", 1 threads"), std::string::npos) << pinned.err;
}

TEST_F(TranscribeToolTest, BadFilesAndModelsFailWithAClearMessage)
{
    const fs::path model = installModel(temp.path() / "model");
    // Used twice below: as a recording that is not audio, and as a file given where `--model`
    // takes a folder.
    testing::writeFile(temp.path() / "notes.txt", {std::byte {'h'}, std::byte {'i'}});
    // The folder exists, so the failure has to come from loading the model and not from a missing
    // path.
    fs::create_directories(temp.path() / "empty");
    const struct
    {
        const char* name;
        QStringList arguments;
        std::string says;
    } cases[] = {
        {"a missing recording", {QStringLiteral("missing.wav"), QStringLiteral("--model"), path(model)}, "missing.wav"},
        {"a file that is not audio",
         {QStringLiteral("notes.txt"), QStringLiteral("--model"), path(model)},
         "notes.txt"},
        {"a folder without a model",
         {path(recording), QStringLiteral("--model"), path(temp.path() / "empty")},
         "cannot load the model in " + (temp.path() / "empty").string()},
        {"a model file in place of a folder",
         {path(recording), QStringLiteral("--model"), QStringLiteral("notes.txt")},
         "notes.txt is a file; --model takes a model folder"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const Outcome outcome = run(row.arguments);
        // These command lines are well formed, so the code is 1 and not the 2 of a usage mistake.
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_NE(outcome.err.find(row.says), std::string::npos) << outcome.err;
        EXPECT_TRUE(outcome.out.empty());
    }
}

TEST_F(TranscribeToolTest, SilenceIsSaidAndAnUnwritableTranscriptFails)
{
    const fs::path model = installModel(temp.path() / "model");
    testing::writeWav(temp.path() / "silence.wav", std::vector<float>(16000, 0.0f));
    const Outcome silent = run({QStringLiteral("silence.wav"), QStringLiteral("--model"), path(model)});
    // Silence counts as success: standard output gets just an empty line, and the explanation goes
    // to standard error.
    EXPECT_EQ(silent.exitCode, 0);
    EXPECT_EQ(silent.out, "\n");
    EXPECT_NE(silent.err.find("no speech found in silence.wav"), std::string::npos) << silent.err;

    // The transcript and the help text are both tried, so each has to notice a failed write; help
    // would otherwise end with 0.
    for (const QStringList& arguments : {QStringList {path(recording), QStringLiteral("--model"), path(model)},
                                         QStringList {QStringLiteral("--help")}}) {
        SCOPED_TRACE(arguments.first().toStdString());
        // On Linux this device opens normally and then fails each write as if the disk were full.
        // With buffered output the error may show only at the flush, so the tool must check that
        // before it exits.
        const Outcome full = run(arguments, {}, {}, QStringLiteral("/dev/full"));
        EXPECT_EQ(full.exitCode, 1);
        // The last part is the system's own error text. `run` passes no locale variables, so it
        // stays in English whatever the developer's language.
        EXPECT_NE(full.err.find("cannot write to standard output: No space left on device"), std::string::npos)
            << full.err;
    }
}

} // namespace
} // namespace voxlet::engine
