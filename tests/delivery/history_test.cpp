// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/audio_file_name.h"
#include "delivery/history.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace voxlet;
using voxlet::test::FileSizeLimit;
using voxlet::test::readAll;
using voxlet::test::writeFile;

namespace {

// Checks that adding an entry copies the recording into a history folder and rewrites a JSON file
// there, and that loading gives back either the stored entries or an empty list. The fixture makes
// a temporary root with an empty folder and, beside it, a small file that plays the download.
// Tests add entries and then read raw bytes or load again, so they judge what is on disk as well
// as the object in memory. Dates go in as UTC and file names come out in a fixed zone one hour
// ahead, which keeps results independent of the machine's own zone.
const QTimeZone oneHourEast(3600);

// With oneHourEast, utc(13, 5, 9) shows up as 14-05-09 in a file name but stays 13:05:09Z in the
// JSON.
QDateTime utc(int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(2025, 3, 1), QTime(hour, minute, second, ms), QTimeZone::utc());
}

// Compared byte for byte, so the four-space indent, the alphabetical member order and the final
// line feed all count.
const QByteArray oneEntry = R"([
    {
        "audioFile": "2025-03-01_14-05-09-3F2A9C1D.m4a",
        "date": "2025-03-01T13:05:09Z",
        "id": "3F2A9C1D-0B7E-4C1A-9E7F-2D5B8A6C4E10",
        "text": "Hello there"
    }
]
)";

// googletest builds a new fixture object for each test, so files left by one test are not seen by
// the next.
class HistoryTest : public ::testing::Test
{
protected:
    HistoryTest()
    {
        folder = root.filePath(QStringLiteral("History"));
        QDir().mkpath(folder);
        // Lies outside the history folder, so a copy made there can be told apart from its source.
        audio = root.filePath(QStringLiteral("download.m4a"));
        writeFile(audio, "recorded audio");
    }

    // Reads the folder anew on each call; used after addEntry, it shows what was stored and not
    // what is in memory.
    History load() { return History::load(folder, oneHourEast); }
    QString inFolder(const QString& name) const { return QDir(folder).filePath(name); }

    QTemporaryDir root;
    QString folder;
    QString audio;
};

} // namespace

TEST_F(HistoryTest, EntriesGoFirstAndTheFileMatchesTheFormatByteForByte)
{
    History history = load();
    // Sub-second parts are not written: the file holds whole seconds.
    history.addEntry("3F2A9C1D-0B7E-4C1A-9E7F-2D5B8A6C4E10", utc(13, 5, 9, 750), "Hello there", audio);
    EXPECT_EQ(readAll(history.historyFile()), oneEntry);
    EXPECT_EQ(readAll(inFolder("2025-03-01_14-05-09-3F2A9C1D.m4a")), "recorded audio");
    EXPECT_TRUE(QFile::exists(audio)) << "the download is copied, not moved";

    // Added second but expected at index 0: new entries go to the front.
    history.addEntry("B-second", utc(14, 0, 0), "newer", audio);
    ASSERT_EQ(history.entries.size(), 2);
    EXPECT_EQ(history.entries[0].id, QStringLiteral("B-second"));

    const History reloaded = load();
    ASSERT_EQ(reloaded.entries.size(), 2);
    // Whole entries can be compared here because this date has no milliseconds. The older one was
    // added with 750 ms and comes back without them, so its fields are checked separately.
    EXPECT_EQ(reloaded.entries[0], history.entries[0]);
    EXPECT_EQ(reloaded.entries[1].id, QStringLiteral("3F2A9C1D-0B7E-4C1A-9E7F-2D5B8A6C4E10"));
    EXPECT_EQ(reloaded.entries[1].date, utc(13, 5, 9));
    EXPECT_TRUE(reloaded.entryExists("B-second"));
    // An id must match in full; a prefix does not count.
    EXPECT_FALSE(reloaded.entryExists("B-secon"));
}

// Loading is all or nothing: one bad entry also discards the good ones next to it, as the last row
// shows with one of each.
TEST_F(HistoryTest, AnyUndecodableEntryEmptiesTheWholeHistory)
{
    const struct
    {
        const char* name;
        QByteArray json;
        qsizetype entries;
    } cases[] = {
        {"as written", oneEntry, 1},
        {"members in another order, an extra one ignored",
         R"([{"text":"t","id":"i","extra":1,"date":"2025-03-01T13:05:09Z","audioFile":"a.m4a"}])", 1},
        {"empty array", "[]", 0},
        {"invalid JSON", "[{", 0},
        {"not an array", R"({"id":"i"})", 0},
        {"an entry lacking audioFile", R"([{"text":"t","id":"i","date":"2025-03-01T13:05:09Z"}])", 0},
        {"fractional seconds", R"([{"text":"t","id":"i","date":"2025-03-01T13:05:09.5Z","audioFile":"a"}])", 0},
        {"an offset instead of Z", R"([{"text":"t","id":"i","date":"2025-03-01T14:05:09+01:00","audioFile":"a"}])", 0},
        {"an impossible date", R"([{"text":"t","id":"i","date":"2025-02-30T13:05:09Z","audioFile":"a"}])", 0},
        {"an id that is a number", R"([{"text":"t","id":7,"date":"2025-03-01T13:05:09Z","audioFile":"a"}])", 0},
        {"one good entry and one bad",
         R"([{"text":"t","id":"i","date":"2025-03-01T13:05:09Z","audioFile":"a"},{"text":"t"}])", 0},
    };
    // Each row overwrites the same file, and load() starts from it afresh, so rows do not affect
    // each other.
    for (const auto& row : cases) {
        writeFile(inFolder("history.json"), row.json);
        EXPECT_EQ(load().entries.size(), row.entries) << row.name;
    }
    QFile::remove(inFolder("history.json"));
    EXPECT_TRUE(load().entries.isEmpty()) << "no file";
}

TEST_F(HistoryTest, AnUndecodableFileIsSetAsideBeforeItIsReplaced)
{
    // Only the fractional second makes this undecodable. The text is still readable, which is why
    // the file must not be lost when a new one is written.
    const QByteArray damaged = R"([{"text":"precious","id":"i","date":"2025-03-01T13:05:09.5Z","audioFile":"a"}])";
    // The second round finds the first name taken and must pick "-2"; reusing the plain name would
    // destroy the earlier damaged file.
    for (const auto& setAside : {"history.json.unreadable", "history.json.unreadable-2"}) {
        writeFile(inFolder("history.json"), damaged);
        History history = load();
        history.addEntry("B", utc(10, 0, 0), "new", audio);

        EXPECT_EQ(readAll(inFolder(setAside)), damaged) << setAside;
        // Nothing from the damaged file is carried over, so the new entry stands alone.
        EXPECT_EQ(load().entries.size(), 1) << setAside;
    }
    // A good file is simply replaced.
    History history = load();
    // The last round left a valid file holding B, so C joins it and no third file is set aside.
    history.addEntry("C", utc(11, 0, 0), "newer", audio);
    EXPECT_FALSE(QFile::exists(inFolder("history.json.unreadable-3")));
    EXPECT_EQ(load().entries.size(), 2);
}

TEST_F(HistoryTest, AnExtraMemberIsDroppedAtTheNextSave)
{
    writeFile(inFolder("history.json"),
              R"([{"text":"t","id":"i","extra":1,"date":"2025-03-01T13:05:09Z","audioFile":"a.m4a"}])");
    History history = load();
    // Saving writes out the decoded entries, not the original JSON, so a member that loading
    // ignores is gone afterwards.
    history.save();
    EXPECT_FALSE(readAll(history.historyFile()).contains("extra"));
    EXPECT_EQ(load().entries.size(), 1);
}

TEST_F(HistoryTest, AnExistingAudioCopyIsKeptAndTheEntryStillAdded)
{
    // Only the first eight characters of the id reach the name, giving
    // 2025-03-01_14-05-09-3F2A9C1D.m4a. Two ids that differ later, recorded in the same second,
    // therefore share a file name.
    const QString name = audioFileName(utc(13, 5, 9), "3F2A9C1D-second", oneHourEast);
    writeFile(inFolder(name), "first recording");

    History history = load();
    history.addEntry("3F2A9C1D-second", utc(13, 5, 9), "text", audio);

    EXPECT_EQ(readAll(inFolder(name)), "first recording");
    // value(0) yields a default entry for an empty list, so a lost entry fails the comparison
    // instead of reading out of range.
    EXPECT_EQ(load().entries.value(0).audioFile, name);
}

TEST_F(HistoryTest, FailuresThrowAndSayWhatWasKept)
{
    History history = load();
    try {
        history.addEntry("A", utc(9, 0, 0), "text", root.filePath("missing.m4a"));
        FAIL() << "a missing source must throw";
    } catch (const HistoryError& error) {
        EXPECT_EQ(error.kind(), HistoryError::Kind::audioCopyFailed);
    }
    // A failed copy leaves no trace of the entry, neither in memory nor on disk.
    EXPECT_TRUE(history.entries.isEmpty());
    EXPECT_FALSE(QFile::exists(history.historyFile()));

    // A directory in the file's place makes the save fail; the entry stays in memory.
    QDir(folder).mkdir("history.json");
    try {
        history.addEntry("A", utc(9, 0, 0), "text", audio);
        FAIL() << "a failed save must throw";
    } catch (const HistoryError& error) {
        EXPECT_EQ(error.kind(), HistoryError::Kind::saveFailed);
    }
    // Unlike a failed copy, a failed save comes after the entry has joined the list.
    EXPECT_TRUE(history.entryExists("A"));
}

TEST_F(HistoryTest, ASaveThatDoesNotFitKeepsTheSavedHistory)
{
    History history = load();
    history.addEntry("A", utc(9, 0, 0), "first", audio);
    const QByteArray saved = readAll(history.historyFile());
    {
        // The limit equals the size of the one-entry file, so JSON with two entries cannot fit,
        // while the 14-byte audio copy can. The inner block ends the limit object's life before
        // the checks below.
        FileSizeLimit fullDisk(saved.size());
        EXPECT_THROW(history.addEntry("B", utc(9, 1, 0), "second", audio), HistoryError);
    }
    // Writing straight into the existing file would leave it shortened or mixed here.
    EXPECT_EQ(readAll(history.historyFile()), saved);
    EXPECT_EQ(load().entries.size(), 1);
}

TEST(AudioFileName, DateInTheUsersZoneThenTheFirstEightCharactersOfTheId)
{
    // The 999 ms must be dropped, not rounded up: the names end their time in 09, not 10.
    const QDateTime date(QDate(2025, 3, 1), QTime(13, 5, 9, 999), QTimeZone::utc());
    // Eight means characters as a reader sees them: nine microphones are cut to eight although
    // each takes two UTF-16 units. Slashes, control and direction characters each become one
    // underscore, while dots and the joiner inside an emoji stay. The explicit lengths let
    // fromUtf16 read past the embedded null.
    const struct
    {
        const char* name;
        QString id;
        QString expected;
    } cases[] = {
        {"record name", "3F2A9C1D-0B7E-4C1A", "2025-03-01_14-05-09-3F2A9C1D.m4a"},
        {"5-character id", "AB12C", "2025-03-01_14-05-09-AB12C.m4a"},
        {"characters, not code units", "🎤🎤🎤🎤🎤🎤🎤🎤🎤", "2025-03-01_14-05-09-🎤🎤🎤🎤🎤🎤🎤🎤.m4a"},
        {"path separators", "../../x", "2025-03-01_14-05-09-.._.._x.m4a"},
        {"control characters", QString::fromUtf16(u"a\0b\nc", 5), "2025-03-01_14-05-09-a_b_c.m4a"},
        {"bidi controls", QString::fromUtf16(u"x\u202Egpj\u2067.", 7), "2025-03-01_14-05-09-x_gpj_..m4a"},
        {"a joined emoji stays whole", QString::fromUtf16(u"\U0001F469\u200D\U0001F4BB", 5),
         QString::fromUtf16(u"2025-03-01_14-05-09-\U0001F469\u200D\U0001F4BB.m4a")},
    };
    for (const auto& row : cases)
        EXPECT_EQ(audioFileName(date, row.id, oneHourEast), row.expected) << row.name;

    // One character of 500 accents would make a name longer than a file system allows.
    const QString huge = audioFileName(date, "a" + QString(500, QChar(0x0301)), oneHourEast);
    // The accent takes two bytes in UTF-8, so the uncut id alone would need 1001 bytes.
    EXPECT_LE(huge.toUtf8().size(), 255);
    // Shortening must take from the id, not from the extension.
    EXPECT_TRUE(huge.endsWith(".m4a"));
}

TEST_F(HistoryTest, AHostileRecordNameStaysInsideTheFolder)
{
    // The root holds just the folder and the download; a copy landing beside them would change
    // this listing.
    const QStringList before = QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    History history = load();
    // The id is eight characters long, so all of it reaches the name. With its slashes kept, the
    // path would climb out of the folder.
    history.addEntry("/../../x", utc(9, 0, 0), "text", audio);

    EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    EXPECT_TRUE(QFile::exists(inFolder(history.entries[0].audioFile)));
}
