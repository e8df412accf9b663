// SPDX-License-Identifier: GPL-3.0-or-later
// Transcripts, recordings and settings stay the user's alone, whatever the umask.
#include "core/storage_folders.h"
#include "delivery/history.h"
#include "platform/defaults/json_file_defaults.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace voxlet;
using voxlet::test::modeOf;

namespace {

// Makes the storage folders, a history entry with its audio and a settings file while the umask is
// 0, then compares each path's permission bits with owner-only ones. The umask belongs to the
// whole process, so the fixture saves it before each test and puts it back afterwards.
class PrivateDataTest : public ::testing::Test
{
protected:
    // A umask of 0 takes no bits away, so a mode of 0600 or 0700 can only come from the code under
    // test asking for it.
    void SetUp() override { m_umask = ::umask(0); }
    void TearDown() override { ::umask(m_umask); }

    QTemporaryDir home;

private:
    mode_t m_umask = 022;
};

} // namespace

TEST_F(PrivateDataTest, FoldersAndFilesAreTheOwnersOnlyUnderAnOpenUmask)
{
    StorageFolders folders(home.filePath("data"));
    History history(folders.historyFolder());
    const QString audio = home.filePath("take.m4a");
    test::writeFile(audio, "audio");
    // The entry has to be added before the table below, which reads the first entry's audio file
    // name.
    history.addEntry("rec-1", QDateTime::currentDateTimeUtc(), "hello", audio);

    JsonFileDefaults defaults(home.filePath("config/Voxlet/settings.json"));
    defaults.setValue("macID", QStringLiteral("ABC"));

    const struct
    {
        QString path;
        mode_t mode;
    } cases[] = {
        {home.filePath("data/Voxlet"), 0700},
        {folders.historyFolder(), 0700},
        {folders.modelsFolder(), 0700},
        {history.historyFile(), 0600},
        {QDir(folders.historyFolder()).filePath(history.entries.first().audioFile), 0600},
        {home.filePath("config/Voxlet"), 0700},
        {home.filePath("config/Voxlet/settings.json"), 0600},
    };
    for (const auto& row : cases)
        EXPECT_EQ(modeOf(row.path), row.mode) << row.path.toStdString();
}
