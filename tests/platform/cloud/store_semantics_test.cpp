// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/embedded/change_token.h"
#include "platform/cloud/embedded/store_location.h"
#include "tests/platform/cloud/store_fixture.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSet>

using namespace voxlet;
using namespace voxlet::cloud;
using namespace voxlet::test;

namespace {

// Exercises the embedded cloud store through its public calls: save policies, batches, field
// types, change tokens and container names. Tests on the fixture write records with save or
// modifyRecords, read them back with fetch or changes, and compare the result with what a client
// should see. A change token carries the state between calls: each reply's token is the starting
// point of the next request. Expected failures are given as numeric codes from errorCode, where -1
// means that the call raised no error. This helper builds the unsaved records that the tests start
// from.
Record recording(const QString& name, QMap<QString, FieldValue> fields)
{
    Record record(QStringLiteral("Recording"), recordId(name));
    for (auto it = fields.begin(); it != fields.end(); ++it)
        record.set(it.key(), it.value());
    return record;
}

class StoreSemanticsTest : public StoreFixture
{
};

class PagedStoreTest : public StoreFixture
{
protected:
    // The limits are small so that a handful of saves crosses them: seven records need three pages
    // of 3, and twelve saves outrun a history of 10.
    PagedStoreTest()
        : StoreFixture(embedded::StoreOptions {.pageSize = 3, .keptChanges = 10})
    {
    }
};

} // namespace

// The client holds a copy of a record {a: "1", b: 2}, changes a to "x" and saves it. For a
// stale tag, another writer first changed b to 3 and added c.
TEST_F(StoreSemanticsTest, SavePoliciesWithFreshAndStaleTags)
{
    using Fields = QMap<QString, FieldValue>;
    const struct
    {
        const char* name;
        SavePolicy policy;
        bool stale;
        // The code the final save must give, or -1 if it must succeed.
        int error;
        // The fields on the server afterwards. With a stale tag the policies part ways:
        // changedKeys sends only a, so the other writer's b = 3 and c survive, while allKeys
        // replaces the whole record, so b returns to 2 and c is gone.
        Fields expected;
    } cases[] = {
        {"unchanged, fresh tag",
         SavePolicy::ifServerRecordUnchanged,
         false,
         -1,
         {{"a", QString("x")}, {"b", qint64(2)}}},
        {"unchanged, stale tag",
         SavePolicy::ifServerRecordUnchanged,
         true,
         14,
         {{"a", QString("1")}, {"b", qint64(3)}, {"c", QString("new")}}},
        {"changed keys, fresh tag", SavePolicy::changedKeys, false, -1, {{"a", QString("x")}, {"b", qint64(2)}}},
        {"changed keys, stale tag",
         SavePolicy::changedKeys,
         true,
         -1,
         {{"a", QString("x")}, {"b", qint64(3)}, {"c", QString("new")}}},
        {"all keys, fresh tag", SavePolicy::allKeys, false, -1, {{"a", QString("x")}, {"b", qint64(2)}}},
        {"all keys, stale tag", SavePolicy::allKeys, true, -1, {{"a", QString("x")}, {"b", qint64(2)}}},
    };
    for (const auto& row : cases) {
        const QString name = QString::fromLatin1(row.name);
        // Each row saves under its own name, so no row sees another's record. The returned copy
        // carries the tag that the store gave this first save.
        Record copy = save(recording(name, {{"a", QString("1")}, {"b", qint64(2)}}));
        // The other writer works on its own fetched record, so copy keeps the old tag and doesn't
        // know of the new b and c.
        if (row.stale) {
            Record other = fetch(name);
            other.set("b", qint64(3));
            other.set("c", QString("new"));
            save(other, SavePolicy::changedKeys);
        }
        // Set after the first save, so that a is the one key that differs from what the server
        // handed out.
        copy.set("a", QString("x"));
        EXPECT_EQ(errorCode([&] { save(copy, row.policy); }), row.error) << row.name;
        const Record stored = fetch(name);
        EXPECT_EQ(stored.fields(), row.expected) << row.name;
        // With a fresh tag this shows that the save itself gave the record a new tag. In the stale
        // rows the other writer had already moved it on.
        if (row.error == -1) {
            EXPECT_NE(stored.recordChangeTag(), copy.recordChangeTag()) << row.name;
        }
    }
}

// One stale record in a batch of three operations: the atomic run must leave nothing behind, the
// separate run must still store the good record.
TEST_F(StoreSemanticsTest, AtomicBatchWritesAllOrNothing)
{
    Record stale = save(recording("stale", {{"a", QString("1")}}));
    save(fetch("stale"), SavePolicy::allKeys); // moves the server's tag on
    stale.set("a", QString("2"));
    const Record fresh = recording("fresh", {{"a", QString("1")}});

    auto atomic = await(
        db->modifyRecords({stale, fresh}, {recordId("stale")}, SavePolicy::ifServerRecordUnchanged, true, config));
    // Results come in the order of the request. The record at fault gets its own error, and the
    // fresh one, which could have been saved alone, is told that the batch failed.
    EXPECT_EQ(atomic.saved[0].error->errorCode(), CloudErrorCode::serverRecordChanged);
    EXPECT_EQ(atomic.saved[1].error->errorCode(), CloudErrorCode::batchRequestFailed);
    EXPECT_TRUE(atomic.deleted.isEmpty());
    EXPECT_EQ(errorCode([&] { fetch("fresh"); }), 11);
    // Neither the new value "2" nor the deletion in the same batch took effect.
    EXPECT_EQ(fetch("stale").fields().value("a"), FieldValue(QString("1")));

    auto separate = await(db->modifyRecords({stale, fresh}, {}, SavePolicy::ifServerRecordUnchanged, false, config));
    EXPECT_EQ(separate.saved[0].error->errorCode(), CloudErrorCode::serverRecordChanged);
    EXPECT_FALSE(separate.saved[1].error);
    EXPECT_EQ(fetch("fresh").fields().value("a"), FieldValue(QString("1")));
}

TEST_F(StoreSemanticsTest, FieldsKeepTheirTypes)
{
    QFile audio(dir.path() + "/take.m4a");
    ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
    audio.write("not really audio");
    // Closing flushes the buffered bytes to disk before the store reads the file.
    audio.close();
    // The 125 milliseconds show whether the time is kept to more than whole seconds.
    const QDateTime created(QDate(2025, 3, 1), QTime(9, 59, 58, 125), Qt::UTC);
    save(recording("typed",
                   {{"audio", Asset {audio.fileName()}},
                    {"createdAt", created},
                    {"duration", QString("2.5")}, // the wrong type, as a sloppy client might send it
                    {"pasted", qint64(1)},
                    {"score", 0.25},
                    {"blob", QByteArray("\x00\x01\xff", 3)},
                    {"empty", QString()}}));

    const Record back = fetch("typed");
    // get gives a pointer that is null for a missing or differently typed field. Falling back to
    // an invalid QDateTime makes such a case a failed comparison instead of a crash.
    EXPECT_EQ(back.get<QDateTime>("createdAt") ? *back.get<QDateTime>("createdAt") : QDateTime(), created);
    // No conversion between types: the text "2.5" isn't offered as a double, nor is the integer 1
    // below.
    EXPECT_EQ(back.get<double>("duration"), nullptr);
    EXPECT_EQ(*back.get<QString>("duration"), "2.5");
    EXPECT_EQ(back.get<double>("pasted"), nullptr);
    EXPECT_EQ(*back.get<qint64>("pasted"), 1);
    EXPECT_EQ(*back.get<double>("score"), 0.25);
    // The length is given because the data starts with a zero byte, which would end a plain C
    // string at once.
    EXPECT_EQ(*back.get<QByteArray>("blob"), QByteArray("\x00\x01\xff", 3));
    // An empty string must come back as a present field, not as a missing one.
    ASSERT_TRUE(back.get<QString>("empty"));
    EXPECT_TRUE(back.get<QString>("empty")->isEmpty());

    // The path that comes back lies in the store's own folder, not at the file the client named,
    // and the content must have been copied there.
    const QString stored = back.get<Asset>("audio")->filePath;
    EXPECT_TRUE(stored.startsWith(folder() + "/assets/")) << stored.toStdString();
    QFile copy(stored);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "not really audio");
    EXPECT_EQ(back.recordType(), "Recording");
    // The record's creation time is the store clock's, independent of the createdAt field set
    // above.
    EXPECT_EQ(back.creationDate(), clock.now());
}

TEST_F(StoreSemanticsTest, UnknownRecordAnswersUnknownItem)
{
    EXPECT_EQ(errorCode([&] { fetch("never-saved"); }), 11);
    save(recording("gone", {}));
    // A deleted record must answer just as one that never existed.
    await(db->modifyRecords({}, {recordId("gone")}, SavePolicy::ifServerRecordUnchanged, true, config));
    EXPECT_EQ(errorCode([&] { fetch("gone"); }), 11);
}

TEST_F(StoreSemanticsTest, UnreadableAssetFailsThatRecord)
{
    Record record = recording("no-audio", {{"audio", Asset {dir.path() + "/missing.m4a"}}});
    // Not atomic, so the failure is reported on the record itself; the fetch below shows that no
    // record without its audio was left behind.
    auto result = await(db->modifyRecords({record}, {}, SavePolicy::allKeys, false, config));
    EXPECT_EQ(result.saved[0].error->errorCode(), CloudErrorCode::assetFileNotFound);
    EXPECT_EQ(errorCode([&] { fetch("no-audio"); }), 11);
}

TEST_F(PagedStoreTest, ChangesComeInPagesWithTheLatestVersionOnce)
{
    for (int i = 0; i < 7; ++i)
        save(recording(QString("r%1").arg(i), {{"n", qint64(i)}}));
    Record r2 = fetch("r2");
    r2.set("n", qint64(20)); // r2 changes after r6, so it comes last and only once
    save(r2, SavePolicy::changedKeys);

    QStringList names;
    QList<bool> moreComing;
    // Starts empty, which asks for everything from the beginning; each page's token then asks for
    // the next page.
    std::optional<ServerChangeToken> token;
    do {
        const ZoneChanges page = changes(token);
        for (const auto& result : page.records)
            names.append(result.recordID.recordName);
        moreComing.append(page.moreComing);
        token = page.changeToken;
    } while (moreComing.last());
    // Eight saves touched seven records, so the pages hold 3, 3 and 1: r0 r1 r3, then r4 r5 r6,
    // then r2.
    EXPECT_EQ(moreComing, (QList<bool> {true, true, false}));
    EXPECT_EQ(names, (QStringList {"r0", "r1", "r3", "r4", "r5", "r6", "r2"}));
    EXPECT_EQ(*fetch("r2").get<qint64>("n"), 20);

    // From the last token: exactly what changed since, deletions included.
    Record r0 = fetch("r0");
    r0.set("n", qint64(0));
    save(r0, SavePolicy::changedKeys);
    await(db->modifyRecords({}, {recordId("r4")}, SavePolicy::ifServerRecordUnchanged, true, config));
    const ZoneChanges since = changes(token);
    ASSERT_EQ(since.records.size(), 1);
    EXPECT_EQ(since.records[0].recordID.recordName, "r0");
    EXPECT_EQ(since.deletions, (QList<RecordID> {recordId("r4")}));
    EXPECT_FALSE(since.moreComing);
    EXPECT_TRUE(changes(since.changeToken).records.isEmpty());
}

TEST_F(PagedStoreTest, TokensTheStoreCannotServeAnswerTokenExpired)
{
    save(recording("first", {}));
    // Taken after the first save. The twelve that follow push at least two changes it hasn't seen
    // out of the kept ten, so an answer from it would have gaps.
    const ServerChangeToken early = changes(std::nullopt).changeToken;
    for (int i = 0; i < 12; ++i) // more changes than the kept history of 10
        save(recording(QString("later%1").arg(i), {}));

    VirtualClock otherClock;
    QTemporaryDir otherDir;
    // A second store with the same options and zones but its own folder, so its token is well
    // formed yet belongs elsewhere. It is declared after otherDir, so it closes before its folder
    // is removed.
    embedded::EmbeddedCloudDatabase other(otherClock, otherDir.path(), options);
    await(other.saveZones({recordings, status}, config));
    const ServerChangeToken foreign = await(other.recordZoneChanges(recordings, std::nullopt, config)).changeToken;
    const ServerChangeToken statusToken = await(db->recordZoneChanges(status, std::nullopt, config)).changeToken;

    const struct
    {
        const char* name;
        ServerChangeToken token;
    } cases[] = {
        {"older than the kept history", early},
        {"from another store", foreign},
        {"of another zone", statusToken},
        {"not a token at all", ServerChangeToken {QByteArray("garbage")}},
    };
    for (const auto& row : cases)
        EXPECT_EQ(errorCode([&] { changes(row.token); }), 21) << row.name;
}

// A store folder restored from a backup, then written to again before the program's next look:
// its change numbers reach the token's once more, with other changes behind them.
TEST_F(StoreSemanticsTest, ATokenOfALaterStateThanARestoredCopyAnswersTokenExpired)
{
    // Copies only the files directly in the folder, not subfolders such as assets; the records
    // here have none. QFile::copy doesn't overwrite, so the target must hold no file of the same
    // name.
    const auto copyFolder = [](const QString& from, const QString& to) {
        QDir().mkpath(to);
        for (const QString& name : QDir(from).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(from + "/" + name, to + "/" + name));
    };
    const QString backup = dir.path() + "/backup";
    // The handle is closed before the files are copied or replaced, so that no open database is
    // changing them.
    db.reset();
    copyFolder(folder(), backup);
    open();
    for (const char* name : {"a1", "a2", "a3"})
        save(recording(name, {}));
    // Three changes past the backup. The empty answer below shows that the token is good until the
    // folder is swapped.
    const ServerChangeToken seen = changes(std::nullopt).changeToken;
    EXPECT_TRUE(changes(seen).records.isEmpty());

    db.reset();
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    copyFolder(backup, folder());
    open();
    // Four saves carry the restored store past the token's position. Going by the number alone, it
    // would answer with b4 and silently skip b1 to b3, so it must refuse the token instead.
    for (const char* name : {"b1", "b2", "b3", "b4"})
        save(recording(name, {}));
    EXPECT_EQ(errorCode([&] { changes(seen); }), 21);
}

// The token an older Voxlet kept in its settings has no record name: it still goes on from
// where it was, so an upgrade neither fetches the whole inbox again nor skips a recording.
TEST_F(StoreSemanticsTest, ATokenKeptByAnOlderVersionStillServesTheChangesSince)
{
    save(recording("seen1", {}));
    save(recording("seen2", {}));
    // Decoded before "later" is saved, so the position stands just after seen2.
    const auto position = embedded::decodeToken(changes(std::nullopt).changeToken);
    ASSERT_TRUE(position);
    QByteArray older;
    QDataStream out(&older, QIODevice::WriteOnly);
    // Fixes the stream's encoding whatever Qt the test is built with. The fields must follow in
    // this exact order, since the stream carries no names.
    out.setVersion(QDataStream::Qt_6_0);
    out << quint32(0x56584354) << quint8(1) << position->storeId << position->owner << position->zoneName
        << position->sequence;
    save(recording("later", {}));

    const ZoneChanges since = changes(ServerChangeToken {older});
    ASSERT_EQ(since.records.size(), 1);
    EXPECT_EQ(since.records[0].recordID.recordName, "later");
    // The answer's own token must work in turn, so the client can go on from it.
    EXPECT_TRUE(changes(since.changeToken).records.isEmpty());
}

// Needs no store: only the name is checked. Letters, digits, dots, hyphens and underscores pass,
// as in "a-b_c.9", while separators, spaces, an empty name and a leading dot are refused.
TEST(StoreLocationTest, ContainerMustBeOneSafeFolderName)
{
    const struct
    {
        const char* container;
        bool safe;
    } cases[] = {
        {"iCloud.app.voxlet", true},
        {"a-b_c.9", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {".hidden", false},
        {"a\\b", false},
        {"a b", false},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(cloud::embedded::isSafeContainer(row.container), row.safe) << row.container;
        // storeFolder must agree with the check in every row, raising an error for a refused name
        // rather than returning a path.
        EXPECT_EQ(errorCode([&] { cloud::embedded::storeFolder(row.container); }), row.safe ? -1 : 12) << row.container;
    }
}
