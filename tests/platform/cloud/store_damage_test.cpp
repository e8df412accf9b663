// SPDX-License-Identifier: GPL-3.0-or-later
// Damaged store files on disk: set aside, named, and replaced only where nothing is lost by it.
#include "platform/cloud/embedded/store_engine.h"
#include "tests/platform/cloud/store_fixture.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>

using namespace voxlet;
using namespace voxlet::cloud;
using namespace voxlet::test;

namespace {

// Damages or replaces the store's files on disk and checks what the store does next, what it keeps
// of the old bytes and what it tells the user. The fixture supplies the store; reopen puts a new
// handle on the same folder and gathers its notices, and setAside finds the files it moved out of
// the way. Where a test needs a failing open itself, or a second program on the same folder, it
// uses a StoreEngine directly.
class StoreDamageTest : public StoreFixture
{
protected:
    QString inStore(const QString& name) const { return folder() + "/" + name; }

    // Gives bare file names, so callers pass them through inStore before reading. The list is
    // empty when nothing was set aside.
    QStringList setAside(const QString& name) const
    {
        return QDir(folder()).entryList({name + ".damaged-*"}, QDir::Files);
    }

    // A new handle on the store, collecting what it says it set aside.
    void reopen()
    {
        db.reset();
        db = std::make_unique<embedded::EmbeddedCloudDatabase>(clock, folder(), options);
        // The constructor has returned by now, so the list holds only notices given during the
        // wait below or in later calls.
        QObject::connect(db.get(), &embedded::EmbeddedCloudDatabase::storeNotice,
                         [this](const QString& notice) { notices.append(notice); });
        ASSERT_TRUE(VirtualClock::settleUntil([&] { return db->isWatching(); }));
    }

    // Grows with each notice, so tests that loop over cases clear it before they reopen.
    QStringList notices;
};

} // namespace

TEST_F(StoreDamageTest, DamagedDatabaseIsSetAsideAndAFreshStoreStarted)
{
    save(Record(QStringLiteral("Recording"), recordId("kept-aside")));
    db.reset(); // the last connection folds the log into the database file
    const QByteArray whole = readAll(inStore("cloud.sqlite"));
    // In a file of 8192 bytes or less, the "truncated" case below would cut nothing off and test
    // an undamaged database.
    ASSERT_GT(whole.size(), 8192);

    // The garbage has no SQLite header at all, while the truncated file keeps a good header and
    // first pages and lacks the rest; both must count as damage.
    const struct
    {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"garbage", QByteArray(6000, 'x')},
        {"truncated", whole.left(8192)},
    };
    for (const auto& row : cases) {
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        writeFile(inStore("cloud.sqlite"), row.content);
        // With a good account file in place only the database is damaged, and the account has to
        // stay signed in.
        writeFile(inStore("accounts.json"), R"({"Accounts": [{"AccountID": "_local"}]})");
        notices.clear();

        reopen();
        await(db->saveZones({recordings}, config));
        // The new store starts empty; nothing is carried over from the damaged one.
        EXPECT_TRUE(changes(std::nullopt).records.isEmpty()) << row.name;
        EXPECT_EQ(await(db->accountStatus(config)), AccountStatus::available) << row.name;

        const QStringList aside = setAside("cloud.sqlite");
        ASSERT_EQ(aside.size(), 1) << row.name;
        // The set-aside file must hold the damaged bytes exactly, so that whatever can still be
        // saved from it is there.
        EXPECT_EQ(readAll(inStore(aside.first())), row.content) << row.name;
        // One notice for one event, however many calls follow, and it names both the old path and
        // the new one.
        ASSERT_EQ(notices.size(), 1) << row.name;
        EXPECT_TRUE(notices.first().contains(inStore("cloud.sqlite"))) << notices.first().toStdString();
        EXPECT_TRUE(notices.first().contains(inStore(aside.first()))) << notices.first().toStdString();
    }
}

TEST_F(StoreDamageTest, ANewStoreAnotherProcessPutInPlaceIsUsedFromTheNextCall)
{
    save(Record(QStringLiteral("Recording"), recordId("in-the-old-store")));
    // voxlet-phone sets the store aside while this handle has it open, and starts a new one.
    for (const QString& part : {"cloud.sqlite", "cloud.sqlite-wal", "cloud.sqlite-shm"})
        QFile::rename(inStore(part), inStore(part + ".damaged-by-hand"));
    // A second engine in this process plays the phone program; the files were renamed, so it finds
    // no database and starts one.
    embedded::StoreEngine phone(folder());
    phone.open();
    phone.saveZones({recordings});
    phone.modify({Record(QStringLiteral("Recording"), recordId("in-the-new-store"))}, {}, SavePolicy::allKeys, true,
                 clock.now());

    QStringList names;
    // A rename leaves an open file open, so a handle that did not look at the path again would
    // still list "in-the-old-store" here.
    for (const auto& result : changes(std::nullopt).records)
        names.append(result.recordID.recordName);
    EXPECT_EQ(names, QStringList {"in-the-new-store"});
}

TEST_F(StoreDamageTest, DamagedStoreIsLeftInPlaceWhenNotToBeCreated)
{
    db.reset();
    writeFile(inStore("cloud.sqlite"), "not a database at all");
    embedded::StoreEngine engine(folder());
    // With false the engine may not create a store, so it has nothing to put in the damaged one's
    // place and must fail instead.
    EXPECT_EQ(errorCode([&] { engine.open(false); }), int(CloudErrorCode::internalError));
    EXPECT_EQ(readAll(inStore("cloud.sqlite")), "not a database at all");
    EXPECT_TRUE(setAside("cloud.sqlite").isEmpty());
}

// A store that exists is no longer fresh: an account not written at its start would never be.
TEST_F(StoreDamageTest, AnAccountThatCannotBeWrittenFailsTheStartUntilItCanBe)
{
    db.reset();
    QDir(folder()).removeRecursively();
    embedded::StoreEngine engine(folder());
    {
        // The limit lasts for this inner block only, while the engine outlives it and is opened
        // again afterwards.
        const FileSizeLimit diskFull(0);
        EXPECT_EQ(errorCode([&] { engine.open(); }), int(CloudErrorCode::internalError));
    }
    // The same engine object is used again: a failed open must leave it, and the folder, fit for
    // another try.
    engine.open();
    EXPECT_EQ(engine.accountStatus(), AccountStatus::available);
}

TEST_F(StoreDamageTest, DamagedAccountFileIsSetAsideNotTakenForASignOut)
{
    const struct
    {
        const char* name;
        QString zoneOwner; // whose zones the store holds
        AccountStatus status;
        const char* noticeEnd;
    } cases[] = {
        {"only the local account's zones", "_local", AccountStatus::available, "the local account signed in again."},
        {"another account's zones", "alice", AccountStatus::noAccount, "Sign in again to use the cloud store."},
    };
    // Each case first builds a sound store whose zones belong to zoneOwner, and only then breaks
    // the account file.
    for (const auto& row : cases) {
        db.reset();
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        writeFile(inStore("accounts.json"),
                  QStringLiteral(R"({"Accounts": [{"AccountID": "%1"}]})").arg(row.zoneOwner).toUtf8());
        // This saves the zones under the account just written, which reopen does not do.
        open();
        db.reset();
        // Cut off in the middle, so it cannot be parsed and no longer says who was signed in.
        writeFile(inStore("accounts.json"), R"({"Accounts": [{"AccountID": )");
        notices.clear();

        reopen();
        // The zones decide: if they are all "_local", signing the local account in again loses
        // nothing. With alice's zones present the store stays signed out until someone signs in.
        EXPECT_EQ(await(db->accountStatus(config)), row.status) << row.name;
        const QStringList aside = setAside("accounts.json");
        ASSERT_EQ(aside.size(), 1) << row.name;
        EXPECT_EQ(readAll(inStore(aside.first())), R"({"Accounts": [{"AccountID": )") << row.name;
        ASSERT_EQ(notices.size(), 1) << row.name;
        EXPECT_TRUE(notices.first().contains(inStore(aside.first()))) << notices.first().toStdString();
        EXPECT_TRUE(notices.first().endsWith(row.noticeEnd)) << notices.first().toStdString();
    }
}
