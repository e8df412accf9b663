// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/files/whole_file.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace voxlet;
using namespace voxlet::test;

// Small contents stay in Qt's write buffer until the commit; large ones are written at once.
TEST(WholeFile, AWriteThatDoesNotFitLeavesTheOldFileAsItWas)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    // The limit of 100 bytes is below both sizes, so 200 bytes fail at the commit and 1 MiB fails
    // during the write.
    for (const qsizetype size : {qsizetype(200), qsizetype(1) << 20}) {
        SCOPED_TRACE(size);
        writeFile(path, "old contents");
        std::optional<QString> failure;
        {
            // The limit holds only inside this block, so the retry further down can succeed.
            FileSizeLimit fullDisk(100);
            failure = replaceFileWhole(path, QByteArray(size, 'n'));
        }
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->contains("File too large")) << failure->toStdString();
        EXPECT_EQ(readAll(path), "old contents");
        // Hidden files are listed too, so a temporary file left behind by the failed write would
        // show up.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"settings.json"});

        // An empty optional means success.
        EXPECT_FALSE(replaceFileWhole(path, QByteArray(size, 'n')));
        EXPECT_EQ(readAll(path), QByteArray(size, 'n'));
    }
}
