// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/storage_folders.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

using namespace voxlet;
using voxlet::test::readAll;
using voxlet::test::writeFile;

namespace {

// Lays out old and new folders in a temporary home and checks where StorageFolders points and what
// it moved. The Hushbox folder is moved to Voxlet only when nothing is in the new place; otherwise
// both are left as they are. The folder methods do the work when they are called, so each test
// prepares its files first and looks at the disk after the calls.
class StorageFoldersTest : public ::testing::Test
{
protected:
    QString at(const QString& relative) const { return QDir(home.path()).filePath(relative); }

    QTemporaryDir home;
};

} // namespace

TEST_F(StorageFoldersTest, LegacyFolderAloneIsMovedWithItsContents)
{
    writeFile(at("Hushbox/History/history.json"), "[]");
    writeFile(at("Hushbox/Models/model.bin"), "weights");

    StorageFolders folders(home.path());
    EXPECT_EQ(folders.appSupportFolder(), at("Voxlet"));
    EXPECT_EQ(readAll(at("Voxlet/History/history.json")), "[]");
    EXPECT_EQ(readAll(at("Voxlet/Models/model.bin")), "weights");
    // The old folder must be gone, which tells a move from a copy.
    EXPECT_FALSE(QFileInfo::exists(at("Hushbox")));
}

TEST_F(StorageFoldersTest, BothFoldersPresentLeavesTheLegacyOneAlone)
{
    writeFile(at("Hushbox/History/history.json"), "old");
    writeFile(at("Voxlet/History/history.json"), "new");

    StorageFolders folders(home.path());
    EXPECT_EQ(folders.historyFolder(), at("Voxlet/History"));
    EXPECT_EQ(readAll(at("Voxlet/History/history.json")), "new");
    // The contents are not merged either: each history keeps its own text.
    EXPECT_EQ(readAll(at("Hushbox/History/history.json")), "old");
}

TEST_F(StorageFoldersTest, NeitherPresentCreatesEachFolderOnFirstUse)
{
    StorageFolders folders(home.path());
    EXPECT_EQ(folders.appSupportFolder(), at("Voxlet"));
    EXPECT_TRUE(QFileInfo(at("Voxlet")).isDir());
    // Asking for the parent folder does not make its subfolders; each of those waits for its own
    // call.
    EXPECT_FALSE(QFileInfo::exists(at("Voxlet/History")));

    EXPECT_EQ(folders.historyFolder(), at("Voxlet/History"));
    EXPECT_EQ(folders.modelsFolder(), at("Voxlet/Models"));
    EXPECT_TRUE(QFileInfo(at("Voxlet/History")).isDir());
    EXPECT_TRUE(QFileInfo(at("Voxlet/Models")).isDir());
}

TEST_F(StorageFoldersTest, PlainFileAtTheNewPathStopsTheMoveAndTheProgramGoesOn)
{
    writeFile(at("Voxlet"), "not a folder");
    writeFile(at("Hushbox/History/history.json"), "old");

    StorageFolders folders(home.path());
    EXPECT_EQ(folders.appSupportFolder(), at("Voxlet"));
    // The path is still returned although no folder can exist below a plain file, so a caller gets
    // a path whose use may fail.
    EXPECT_EQ(folders.historyFolder(), at("Voxlet/History"));
    EXPECT_TRUE(QFileInfo(at("Voxlet")).isFile());
    EXPECT_EQ(readAll(at("Hushbox/History/history.json")), "old");
}

TEST_F(StorageFoldersTest, FirstReadsFromTwoThreadsMigrateOnce)
{
    writeFile(at("Hushbox/Models/model.bin"), "weights");
    // No folder is asked for before the thread starts, so both calls below compete to be the
    // first.
    StorageFolders folders(home.path());
    QString fromOther;
    std::thread other([&] { fromOther = folders.modelsFolder(); });
    const QString fromHere = folders.modelsFolder();
    // Must come before fromOther is read, since the other thread writes it.
    other.join();
    EXPECT_EQ(fromHere, fromOther);
    EXPECT_EQ(readAll(at("Voxlet/Models/model.bin")), "weights");
}
