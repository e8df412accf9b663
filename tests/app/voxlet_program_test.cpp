// SPDX-License-Identifier: GPL-3.0-or-later
// The voxlet program as a newcomer starts it in a terminal.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace {

class VoxletProgramTest : public ::testing::Test
{
protected:
    // The trained test model as a variant folder, so that no test reaches out for a download.
    static void SetUpTestSuite()
    {
        models = new QTemporaryDir;
        QProcess convert;
        convert.start(QStringLiteral(VOXLET_CONVERT_TOOL),
                      {qEnvironmentVariable("VOXLET_TEST_DATA") + "/model/ggml-synth.en.bin", modelFolder()});
        ASSERT_TRUE(convert.waitForFinished(60000) && convert.exitCode() == 0) << convert.readAllStandardError().data();
    }
    static void TearDownTestSuite() { delete models; }
    static QString modelFolder() { return QDir(models->path()).filePath("synth.en"); }

    QString at(const QString& relative) const { return QDir(home.path()).filePath(relative); }

    // Starts `voxlet --headless` in a fresh home and waits until it printed `line`.
    bool startUntil(const QString& line)
    {
        program.setProcessEnvironment(environment());
        program.start(QStringLiteral(VOXLET_PROGRAM), {"--headless", "--model-folder", modelFolder()});
        return program.waitForStarted() && waitForLine(line);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", at("data"));
        environment.insert("XDG_CONFIG_HOME", at("config"));
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        return environment;
    }

    // Waits until the program printed `line` after what was read so far.
    bool waitForLine(const QString& line)
    {
        const qsizetype from = output.size();
        while (output.indexOf(line + "\n", from) < 0) {
            if (!program.waitForReadyRead(20000))
                return false;
            output += QString::fromUtf8(program.readAllStandardOutput());
        }
        return true;
    }

    bool phone(const QString& command)
    {
        QProcess phone;
        phone.setProcessEnvironment(environment());
        phone.start(QStringLiteral(VOXLET_PHONE), {command});
        return phone.waitForFinished(20000) && phone.exitCode() == 0;
    }

    int interrupt()
    {
        ::kill(pid_t(program.processId()), SIGINT);
        program.waitForFinished(10000);
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    }

    static inline QTemporaryDir* models = nullptr;
    QTemporaryDir home;
    QProcess program;
    QString output;
};

} // namespace

TEST_F(VoxletProgramTest, StartsInAnEmptyHomeReachesReadyAndQuitsOnCtrlC)
{
    ASSERT_TRUE(startUntil("Ready")) << output.toStdString();
    EXPECT_TRUE(output.startsWith("Starting…\n")) << output.toStdString();
    EXPECT_TRUE(QFileInfo(at("data/Voxlet/History")).isDir());
    EXPECT_EQ(interrupt(), 0);
}

TEST_F(VoxletProgramTest, MovesTheLegacyFolderIntoPlace)
{
    QDir().mkpath(at("data/Hushbox/History"));
    QFile legacy(at("data/Hushbox/History/history.json"));
    ASSERT_TRUE(legacy.open(QIODevice::WriteOnly));
    legacy.write("[]");
    legacy.close();

    ASSERT_TRUE(startUntil("Starting…")) << output.toStdString();
    EXPECT_TRUE(QFileInfo(at("data/Voxlet/History/history.json")).isFile());
    EXPECT_FALSE(QFileInfo::exists(at("data/Hushbox")));
    EXPECT_EQ(interrupt(), 0);
}

TEST_F(VoxletProgramTest, SigningTheCloudOutAndInShowsAtTheNextCheck)
{
    ASSERT_TRUE(startUntil("Ready")) << output.toStdString();
    ASSERT_TRUE(phone("sign-out"));
    ASSERT_TRUE(waitForLine("⚠︎ Sign in to iCloud on this Mac…")) << output.toStdString();
    ASSERT_TRUE(phone("sign-in"));
    ASSERT_TRUE(waitForLine("Ready")) << output.toStdString();
    EXPECT_EQ(interrupt(), 0);
}
