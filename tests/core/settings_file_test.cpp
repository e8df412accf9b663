// SPDX-License-Identifier: GPL-3.0-or-later
// Settings read from a damaged settings file: what reads well is kept, the rest is said once.
#include "core/settings.h"
#include "platform/defaults/json_file_defaults.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace voxlet;
using voxlet::test::readAll;
using voxlet::test::writeFile;

namespace {

// Writes a damaged settings file, opens it through JsonFileDefaults and Settings, and checks three
// results: the values that survive, a copy of the damaged bytes set aside, and a notice naming
// both paths. A second opening then has to be quiet and give the same token. Each table row starts
// from an emptied folder, and cutShortFile() makes its damage from a file the program itself
// wrote.
class SettingsFileTest : public ::testing::Test
{
protected:
    QString path() const { return dir.filePath("settings.json"); }

    // A file as the program writes it, cut in the middle of its last value.
    QByteArray cutShortFile()
    {
        {
            JsonFileDefaults defaults(path());
            Settings settings(defaults);
            // Relies on the caller having put MAC-1 in the file first; otherwise a new identity
            // would be made here.
            EXPECT_EQ(settings.macID(), "MAC-1");
            settings.setSetupDone(true);
            settings.setZoneChangeToken(QByteArray("token"));
        }
        const QByteArray whole = readAll(path());
        // The 24 counts from the first letter of the name: 15 for zoneChangeToken and 9 more,
        // which ends the file before the token's text is complete. The two settings before it stay
        // whole.
        return whole.left(whole.indexOf("zoneChangeToken") + 24);
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(SettingsFileTest, DamagedFileKeepsWhatReadsWellAndSaysOnceWhereTheCopyIs)
{
    // In the first row the JSON itself is sound and only setupDone has a string where a bool
    // belongs, so that one setting falls back while the token after it is still read.
    const struct
    {
        const char* name;
        QByteArray content; // empty: the file the program wrote, cut short
        bool identityKept;
        bool setupDoneKept;
        std::optional<QByteArray> token;
        QString noticePart;
    } cases[] = {
        {"one bad value",
         R"({"macID": {"string": "MAC-1"}, "setupDone": {"bool": "yes"}, "zoneChangeToken": {"data": "dG9rZW4="}})",
         true, false, QByteArray("token"), "these settings start from their defaults: setupDone"},
        {"cut short", QByteArray(), true, true, std::nullopt,
         "the settings in its unreadable part start from their defaults; the others were kept"},
        {"not JSON", "\x7f\x01 garbage", false, false, std::nullopt, "no setting could be read"},
    };
    for (const auto& row : cases) {
        // Copies set aside by the row before would otherwise be counted below, where exactly one
        // is expected.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        // Seeds the identity for cutShortFile(); a row with content of its own overwrites it.
        writeFile(path(), R"({"macID": {"string": "MAC-1"}})");
        const QByteArray content = row.content.isEmpty() ? cutShortFile() : row.content;
        writeFile(path(), content);

        {
            JsonFileDefaults defaults(path());
            Settings settings(defaults);
            // When no identity could be read, macID() makes a new one, so the comparison is false
            // and not an empty value.
            EXPECT_EQ(settings.macID() == "MAC-1", row.identityKept) << row.name;
            EXPECT_EQ(settings.setupDone(), row.setupDoneKept) << row.name;
            EXPECT_EQ(settings.zoneChangeToken(), row.token) << row.name;

            const QStringList aside = QDir(dir.path()).entryList({"settings.json.unreadable-*"}, QDir::Files);
            ASSERT_EQ(aside.size(), 1) << row.name;
            // The copy holds the damaged bytes unchanged, so nothing the user had is lost when the
            // file is rewritten.
            EXPECT_EQ(readAll(dir.filePath(aside.first())), content) << row.name;
            ASSERT_TRUE(defaults.damageNotice()) << row.name;
            const QString notice = *defaults.damageNotice();
            EXPECT_TRUE(notice.contains(path())) << notice.toStdString();
            EXPECT_TRUE(notice.contains(dir.filePath(aside.first()))) << notice.toStdString();
            EXPECT_TRUE(notice.contains(row.noticePart)) << notice.toStdString();
        }
        // Said once: the file now holds what was kept.
        JsonFileDefaults reopened(path());
        EXPECT_FALSE(reopened.damageNotice()) << row.name;
        EXPECT_EQ(Settings(reopened).zoneChangeToken(), row.token) << row.name;
    }
}
