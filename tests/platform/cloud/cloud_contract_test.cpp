// SPDX-License-Identifier: GPL-3.0-or-later
// One set of cloud behaviours, asked of the embedded store and of the web backend.
#include "tests/platform/cloud/store_fixture.h"
#include "tests/support/cloud_backends.h"

#include <QFile>

using namespace voxlet;
using namespace voxlet::cloud;
using namespace voxlet::test;

namespace {

using Fields = QMap<QString, FieldValue>;

// Runs the same tests against two cloud backends, chosen by the test parameter, so that both must
// page changes, settle conflicts, store assets and report errors alike. The fixture builds the
// backend and creates the zones, and the tests then work through its small helpers, which wait for
// each operation to finish. Records returned by a save or a fetch matter beyond their fields:
// saving one again later is how a test presents a fresh or a stale version to the server.
Record recording(const QString& name, const Fields& fields)
{
    Record record(QStringLiteral("Recording"), recordId(name));
    for (auto it = fields.begin(); it != fields.end(); ++it)
        record.set(it.key(), it.value());
    return record;
}

// The store's own expiry or the web API's per-zone one.
template <typename Body> bool failsWithExpiredToken(Body&& body)
{
    // A cloud error of another kind gives false, as does no error at all; an exception that isn't
    // a CloudError passes through to the test.
    try {
        body();
    } catch (const CloudError& error) {
        if (error.errorCode() == CloudErrorCode::changeTokenExpired)
            return true;
        for (const auto& item : error.itemErrors()) {
            if (item.second.errorCode() == CloudErrorCode::changeTokenExpired)
                return true;
        }
    }
    return false;
}

class CloudContractTest : public ::testing::TestWithParam<const char*>
{
protected:
    CloudContractTest()
    {
        // Small limits let a few records reach them: seven saves fill more than two pages of 3,
        // and twelve more outrun a history of 10.
        const embedded::StoreOptions options {.pageSize = 3, .keptChanges = 10};
        // Wrapping the parameter in a QByteArray compares its text; two const char* would compare
        // addresses.
        backend = QByteArray(GetParam()) == "web" ? CloudBackend::web(clock, dir.path(), options)
                                                  : CloudBackend::embedded(clock, dir.path() + "/store", options);
        await(db().saveZones({recordings, status}, config));
    }

    CloudDatabase& db() { return backend->database(); }

    Record save(Record record, SavePolicy policy = SavePolicy::allKeys)
    {
        // A record's failure comes back inside the result, so it is rethrown here for errorCode()
        // to catch. The returned record is the server's answer, which tests keep as their copy for
        // later conditional saves.
        auto result = await(db().modifyRecords({std::move(record)}, {}, policy, true, config));
        if (result.saved.first().error)
            throw *result.saved.first().error;
        return *result.saved.first().record;
    }
    Record fetch(const QString& name) { return await(db().fetchRecord(recordId(name), config)); }
    ZoneChanges changes(std::optional<ServerChangeToken> since)
    {
        return await(db().recordZoneChanges(recordings, std::move(since), config));
    }
    void remove(const QString& name)
    {
        await(db().modifyRecords({}, {recordId(name)}, SavePolicy::ifServerRecordUnchanged, true, config));
    }

    QTemporaryDir dir;
    VirtualClock clock;
    OperationConfiguration config;
    // Declared last and so destroyed first, while the directory and clock it was built with still
    // exist.
    std::unique_ptr<CloudBackend> backend;
};

} // namespace

TEST_P(CloudContractTest, ChangesComeInPagesAndThenOnlyWhatChangedSince)
{
    for (int i = 0; i < 7; ++i)
        save(recording(QString("r%1").arg(i), {{"n", qint64(i)}}));
    // Saving r2 again moves it to the end of the changes: it is listed once, after r6, and not in
    // its first place.
    Record r2 = fetch("r2");
    r2.set("n", qint64(20));
    save(r2, SavePolicy::changedKeys);

    QStringList names;
    QList<bool> moreComing;
    // Without a token the reading starts from the beginning; each page's token then asks for the
    // next one.
    std::optional<ServerChangeToken> token;
    do {
        const ZoneChanges page = changes(token);
        for (const auto& result : page.records)
            names.append(result.recordID.recordName);
        moreComing.append(page.moreComing);
        token = page.changeToken;
    } while (moreComing.last());
    // Seven records in pages of three arrive as 3, 3 and 1, so only the last page says that
    // nothing more is coming.
    EXPECT_EQ(moreComing, (QList<bool> {true, true, false}));
    EXPECT_EQ(names, (QStringList {"r0", "r1", "r3", "r4", "r5", "r6", "r2"}));

    Record r0 = fetch("r0");
    // The value is the one r0 already had, and the save must still be reported as a change.
    r0.set("n", qint64(0));
    save(r0, SavePolicy::changedKeys);
    remove("r4");
    const ZoneChanges since = changes(token);
    ASSERT_EQ(since.records.size(), 1);
    EXPECT_EQ(since.records[0].recordID.recordName, "r0");
    EXPECT_EQ(*since.records[0].record->get<qint64>("n"), 0);
    EXPECT_EQ(since.deletions, (QList<RecordID> {recordId("r4")}));
    EXPECT_FALSE(since.moreComing);
    EXPECT_TRUE(changes(since.changeToken).records.isEmpty());
}

TEST_P(CloudContractTest, SavePoliciesWithFreshAndStaleTags)
{
    const struct
    {
        const char* name;
        SavePolicy policy;
        bool stale;
        int error;
        Fields expected;
    } cases[] = {
        {"unchanged, fresh", SavePolicy::ifServerRecordUnchanged, false, -1, {{"a", QString("x")}, {"b", qint64(2)}}},
        {"unchanged, stale",
         SavePolicy::ifServerRecordUnchanged,
         true,
         14,
         {{"a", QString("1")}, {"b", qint64(3)}, {"c", QString("new")}}},
        {"changed keys, stale",
         SavePolicy::changedKeys,
         true,
         -1,
         {{"a", QString("x")}, {"b", qint64(3)}, {"c", QString("new")}}},
        {"all keys, stale", SavePolicy::allKeys, true, -1, {{"a", QString("x")}, {"b", qint64(2)}}},
    };
    for (const auto& row : cases) {
        // Turns "unchanged, fresh" into "unchanged-fresh", so each row has its own record; the
        // conflict check after the loop reuses that name.
        const QString name = QString::fromLatin1(row.name).replace(' ', '-').remove(',');
        Record copy = save(recording(name, {{"a", QString("1")}, {"b", qint64(2)}}));
        if (row.stale) {
            // Another writer's save moves the server on, leaving copy with the older version.
            Record other = fetch(name);
            other.set("b", qint64(3));
            other.set("c", QString("new"));
            save(other, SavePolicy::changedKeys);
        }
        copy.set("a", QString("x"));
        EXPECT_EQ(errorCode([&] { save(copy, row.policy); }), row.error) << row.name;
        // With a stale copy, changedKeys writes only "a" and keeps the other writer's "b" and "c",
        // while allKeys puts "b" back to 2 and drops "c". A refused save leaves the server's
        // record as it was.
        EXPECT_EQ(fetch(name).fields(), row.expected) << row.name;
    }
    // A new record whose name is taken is a conflict too.
    EXPECT_EQ(errorCode([&] { save(recording("unchanged-fresh", {}), SavePolicy::ifServerRecordUnchanged); }), 14);
}

TEST_P(CloudContractTest, AtomicBatchWritesAllOrNothing)
{
    Record stale = save(recording("stale", {{"a", QString("1")}}));
    // Saving the same content again is enough to make the copy held in stale out of date.
    save(fetch("stale"), SavePolicy::allKeys);
    stale.set("a", QString("2"));
    const Record fresh = recording("fresh", {{"a", QString("1")}});

    auto atomic = await(db().modifyRecords({stale, fresh}, {}, SavePolicy::ifServerRecordUnchanged, true, config));
    EXPECT_EQ(atomic.saved[0].error->errorCode(), CloudErrorCode::serverRecordChanged);
    // Nothing is wrong with fresh itself; it fails because its batch does, and the fetch below
    // confirms that it wasn't written.
    EXPECT_EQ(atomic.saved[1].error->errorCode(), CloudErrorCode::batchRequestFailed);
    EXPECT_EQ(errorCode([&] { fetch("fresh"); }), 11);

    auto separate = await(db().modifyRecords({stale, fresh}, {}, SavePolicy::ifServerRecordUnchanged, false, config));
    EXPECT_EQ(separate.saved[0].error->errorCode(), CloudErrorCode::serverRecordChanged);
    EXPECT_FALSE(separate.saved[1].error);
    EXPECT_EQ(fetch("fresh").fields().value("a"), FieldValue(QString("1")));
}

TEST_P(CloudContractTest, FieldsAndAssetsSurviveTheRoundTrip)
{
    QFile audio(dir.path() + "/take.m4a");
    ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
    audio.write("not really audio");
    audio.close();
    const QDateTime created(QDate(2025, 3, 1), QTime(9, 59, 58, 125), Qt::UTC);
    const Fields sent {{"createdAt", created},
                       {"duration", 2.0}, // a whole number that must stay a double
                       {"pasted", qint64(1)},
                       {"blob", QByteArray("\x00\x01\xff", 3)},
                       {"text", QString("Grüße +/=")}};
    Fields withAudio = sent;
    withAudio.insert("audio", Asset {audio.fileName()});
    save(recording("typed", withAudio));

    // The record is read back both by a direct fetch and through the zone's changes, since either
    // path could lose a type or an asset.
    for (const Record& back : {fetch("typed"), *changes(std::nullopt).records.first().record}) {
        Fields fields = back.fields();
        // Taking the asset out lets the other fields be compared as a whole; the asset is judged
        // by its content, as its path may differ from the one sent.
        const Asset asset = std::get<Asset>(fields.take("audio"));
        EXPECT_EQ(fields, sent);
        QFile copy(asset.filePath);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << asset.filePath.toStdString();
        EXPECT_EQ(copy.readAll(), "not really audio");
        EXPECT_EQ(back.recordType(), "Recording");
    }
}

TEST_P(CloudContractTest, MissingThingsAnswerTheirOwnErrors)
{
    EXPECT_EQ(errorCode([&] { fetch("never-saved"); }), 11);
    save(recording("gone", {}));
    remove("gone");
    EXPECT_EQ(errorCode([&] { fetch("gone"); }), 11);

    const RecordZoneID unknownZone {QStringLiteral("Elsewhere")};
    EXPECT_EQ(errorCode([&] { await(db().recordZoneChanges(unknownZone, std::nullopt, config)); }), 26);

    const Record unreadable = recording("no-audio", {{"audio", Asset {dir.path() + "/missing.m4a"}}});
    // The missing file is reported on the record, so the error is read from the result and not
    // caught.
    auto result = await(db().modifyRecords({unreadable}, {}, SavePolicy::allKeys, false, config));
    EXPECT_EQ(result.saved[0].error->errorCode(), CloudErrorCode::assetFileNotFound);
    EXPECT_EQ(errorCode([&] { fetch("no-audio"); }), 11);
}

TEST_P(CloudContractTest, TokensTheServiceCannotServeAnswerTokenExpired)
{
    save(recording("first", {}));
    const ServerChangeToken early = changes(std::nullopt).changeToken;
    // Twelve saves after the early token push its position out of the kept history.
    for (int i = 0; i < 12; ++i) // more changes than the kept history of 10
        save(recording(QString("later%1").arg(i), {}));
    EXPECT_TRUE(failsWithExpiredToken([&] { changes(early); }));
    EXPECT_TRUE(failsWithExpiredToken([&] { changes(ServerChangeToken {QByteArray("garbage")}); }));
}

// The name generator labels the runs "embedded" and "web" where the default would be an index.
INSTANTIATE_TEST_SUITE_P(Backends, CloudContractTest, ::testing::Values("embedded", "web"),
                         [](const auto& info) { return std::string(info.param); });
