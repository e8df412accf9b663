// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/defaults/json_file_defaults.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace voxlet;
using voxlet::test::FileSizeLimit;

namespace {

// Checks that JsonFileDefaults keeps typed settings in a JSON file, and how it behaves when that
// file cannot be written or understood. The fixture gives each test a path in a fresh temporary
// directory. Where saving matters, a second object is opened on the same path, so the values
// compared come from the disk and not from the first object's memory.
class JsonFileDefaultsTest : public ::testing::Test
{
protected:
    // QTemporaryDir does not create the "Voxlet" folder, so in tests that don't make it themselves
    // the first save has to.
    QString path() const { return dir.filePath("Voxlet/settings.json"); }

    QTemporaryDir dir;
};

} // namespace

TEST_F(JsonFileDefaultsTest, EveryValueKeepsItsTypeAcrossLaunches)
{
    const QDateTime date(QDate(2025, 3, 1), QTime(13, 5, 9, 250), Qt::UTC);
    // These are values that plain JSON would blur: 9007199254740993 is 2^53 + 1, which a double
    // rounds to ...992, and the byte array holds a NUL and 0xff, so its length of 8 is given
    // explicitly. The date has milliseconds and also appears inside a dictionary.
    const QList<std::pair<QString, QVariant>> values = {
        {"bool", QVariant(false)},
        {"integer", QVariant(qint64(9007199254740993))},
        {"double", QVariant(2.5)},
        {"string", QVariant(QStringLiteral("Jane’s desk"))},
        {"data", QVariant(QByteArray("\x00\xff token", 8))},
        {"date", QVariant(date)},
        {"dictionary", QVariant(QVariantMap {{"rec", date}})},
        {"array", QVariant(QVariantList {QStringLiteral("a"), true})},
    };
    {
        JsonFileDefaults defaults(path());
        for (const auto& [key, value] : values)
            defaults.setValue(key, value);
    }
    JsonFileDefaults reopened(path());
    for (const auto& [key, value] : values) {
        const QVariant read = reopened.value(key);
        // The types are compared separately because QVariant's == converts between numeric types,
        // so an integer read back as a double could still compare equal.
        EXPECT_EQ(read.metaType(), value.metaType()) << key.toStdString();
        EXPECT_EQ(read, value) << key.toStdString();
    }
    reopened.remove("bool");
    EXPECT_FALSE(JsonFileDefaults(path()).value("bool").isValid());
}

TEST_F(JsonFileDefaultsTest, AChangeThatCannotBeSavedLeavesTheFileReadable)
{
    JsonFileDefaults defaults(path());
    defaults.setValue("setupDone", true);
    {
        // The limit is the file's present size, so the save below, which adds a 64-byte value,
        // cannot fit.
        FileSizeLimit fullDisk(QFileInfo(path()).size());
        defaults.setValue("zoneChangeToken", QByteArray(64, 't'));
    }
    JsonFileDefaults reopened(path());
    // The failed save must not have cut the existing file short: it still parses and holds the
    // earlier value.
    EXPECT_FALSE(reopened.damageNotice());
    EXPECT_EQ(reopened.value("setupDone"), QVariant(true));
}

TEST_F(JsonFileDefaultsTest, UnreadableFileReadsAsDefaultsAndIsSetAsideNotOverwritten)
{
    QDir().mkpath(dir.filePath("Voxlet"));
    // Three kinds of damage: text that is not JSON, valid JSON that is not an object, and a member
    // whose "bool" tag holds a string.
    const QList<QByteArray> unreadable = {"{not json", "[1, 2]", R"({"setupDone": {"bool": "yes"}})"};
    for (const auto& content : unreadable) {
        // Clears what the previous content left set aside, since exactly one such file is expected
        // below.
        QDir(dir.filePath("Voxlet")).removeRecursively();
        QDir().mkpath(dir.filePath("Voxlet"));
        {
            QFile file(path());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        JsonFileDefaults defaults(path());
        EXPECT_FALSE(defaults.value("setupDone").isValid()) << content.constData();
        // Saving after the failed read is the step that could destroy the old content.
        defaults.setValue("setupDone", true);

        const auto aside = QDir(dir.filePath("Voxlet")).entryList({"settings.json.unreadable-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << content.constData();
        QFile kept(dir.filePath("Voxlet/" + aside.first()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), content);
        EXPECT_EQ(JsonFileDefaults(path()).value("setupDone"), QVariant(true));
    }
}

// Each way of reading a damaged file parses it again: a long one with many member-like lines
// inside an unclosed value must not hold the start for minutes.
TEST_F(JsonFileDefaultsTest, ALongDamagedFileIsGivenUpAtOnce)
{
    QByteArray content = R"({
    "a": {"dictionary": {"k0": {"bool": true})";
    // With k0 this makes 30,000 lines that look like members but sit inside the unclosed
    // "dictionary" of "a". The stray " x" comes last, so a parser gets through all of them before
    // it fails.
    for (int i = 1; i < 30'000; ++i)
        content += ",\n    \"k" + QByteArray::number(i) + R"(": {"bool": true})";
    test::writeFile(path(), content + " x");

    const JsonFileDefaults defaults(path());
    // k1 belongs to the nested dictionary and must not surface as a setting of its own.
    EXPECT_FALSE(defaults.value("k1").isValid());
    ASSERT_TRUE(defaults.damageNotice());
}

TEST_F(JsonFileDefaultsTest, AnEqualValueIsNotWrittenAgain)
{
    JsonFileDefaults defaults(path());
    defaults.setValue("zoneChangeToken", QByteArray("t1"));
    // With the file gone, any save shows up as the file coming back.
    ASSERT_TRUE(QFile::remove(path()));
    defaults.setValue("zoneChangeToken", QByteArray("t1"));
    EXPECT_FALSE(QFile::exists(path()));
    defaults.setValue("zoneChangeToken", QByteArray("t2"));
    EXPECT_TRUE(QFile::exists(path()));
}
