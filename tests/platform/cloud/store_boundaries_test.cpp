// SPDX-License-Identifier: GPL-3.0-or-later
// What comes from outside (record names, field values, files the store keeps) never steers
// where the store reads or writes; the account file decides who may use the store.
#include "tests/platform/cloud/store_fixture.h"
#include "tests/support/test_files.h"

#include <QDirIterator>
#include <QFile>
#include <sqlite3.h>

using namespace voxlet;
using namespace voxlet::cloud;
using namespace voxlet::test;

namespace {

// Gives the embedded store awkward names, a changed asset row and a range of account files, and
// checks what it makes of them. The tests save through the fixture, or change accounts.json and
// cloud.sqlite behind the back of the open store, and then see the effect through fetch, changes
// or accountStatus. The function here lists the files below a folder as sorted relative paths, so
// that lists from before and after a save show what the save added.
QStringList filesUnder(const QString& root)
{
    QStringList files;
    // Hidden files are listed too, so a stray dot file would not go unnoticed.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    // Cutting the root and one slash turns "/tmp/a/store/x" under "/tmp/a" into "store/x"; the
    // root must come without a slash at its end.
    while (it.hasNext())
        files.append(it.next().mid(root.size() + 1));
    files.sort();
    return files;
}

class StoreBoundariesTest : public StoreFixture
{
};

} // namespace

TEST_F(StoreBoundariesTest, RecordNamesAndFieldValuesNeverBecomePaths)
{
    writeFile(dir.path() + "/take.m4a", "audio");
    // Taken once the store is open and the source audio written, so neither counts as added by the
    // save.
    const QStringList before = filesUnder(dir.path());
    // Joined to the store's assets folder, this name would lead two levels up, to "x" beside the
    // store, and fail the "store/" check below.
    Record record(QStringLiteral("Recording"), recordId(QStringLiteral("../../x")));
    record.set("audio", Asset {dir.path() + "/take.m4a"});
    record.set("note", QStringLiteral("../../../outside"));
    record.set("source", QStringLiteral("/etc/passwd"));
    save(record);
    const Record back = fetch(QStringLiteral("../../x"));

    // The text comes back unchanged; it is kept as data and not cleaned up.
    EXPECT_EQ(*back.get<QString>("note"), "../../../outside");
    const QString asset = back.get<Asset>("audio")->filePath;
    EXPECT_EQ(QFileInfo(asset).absolutePath(), folder() + "/assets");
    // Only the store's own files appeared, all inside its folder.
    QStringList added = filesUnder(dir.path());
    for (const QString& file : before)
        added.removeAll(file);
    for (const QString& file : added)
        EXPECT_TRUE(file.startsWith("store/")) << file.toStdString();
    // Without this, an empty list would pass the loop above.
    EXPECT_TRUE(added.contains("store/assets/" + QFileInfo(asset).fileName()));
}

TEST_F(StoreBoundariesTest, TamperedAssetEntryIsNotFollowed)
{
    writeFile(dir.path() + "/take.m4a", "audio");
    Record record(QStringLiteral("Recording"), recordId("r"));
    record.set("audio", Asset {dir.path() + "/take.m4a"});
    save(record);

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((folder() + "/cloud.sqlite").toUtf8().constData(), &raw), SQLITE_OK);
    // The store still has the database open, so this second connection waits up to 5000 ms for a
    // lock instead of failing at once.
    sqlite3_busy_timeout(raw, 5000);
    EXPECT_EQ(
        sqlite3_exec(raw, "UPDATE fields SET value = '../../take.m4a' WHERE key = 'audio'", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(raw);

    // From the assets folder the changed value leads to take.m4a, which does exist. The empty path
    // is therefore a refusal and not a missing file, and the fetch itself still succeeds.
    EXPECT_TRUE(fetch("r").get<Asset>("audio")->filePath.isEmpty());
}

TEST_F(StoreBoundariesTest, AccountFileDecidesStatusAndAccess)
{
    const struct
    {
        const char* name;
        // No value leaves the file as it is, an empty one removes it, and anything else is written
        // to it.
        std::optional<QByteArray> content;
        AccountStatus status;
    } cases[] = {
        {"fresh store", std::nullopt, AccountStatus::available},
        {"one account", R"({"Accounts": [{"AccountID": "_local", "DisplayName": "Me"}]})", AccountStatus::available},
        {"bare account entry", R"({"Accounts": ["x"]})", AccountStatus::available},
        {"empty list", R"({"Accounts": []})", AccountStatus::noAccount},
        {"not a list", R"({"Accounts": "me"})", AccountStatus::noAccount},
        {"no Accounts key", R"({"Users": [1]})", AccountStatus::noAccount},
        {"not JSON: set aside, the local account again", "Accounts", AccountStatus::available},
        {"missing file", QByteArray(), AccountStatus::noAccount},
    };
    const QString path = folder() + "/accounts.json";
    // The rows share one open store and run in order; "fresh store" has to be first, while the
    // account file is still the store's own.
    for (const auto& row : cases) {
        if (row.content && row.content->isEmpty())
            QFile::remove(path);
        else if (row.content)
            writeFile(path, *row.content);
        const bool signedIn = row.status == AccountStatus::available;
        EXPECT_EQ(await(db->accountStatus(config)), row.status) << row.name;
        EXPECT_EQ(db->accounts().isSignedInLocally(), signedIn) << row.name;
        // The reported status and real access must agree: errorCode gives -1 when the call goes
        // through, and 9 is the refusal without an account.
        EXPECT_EQ(errorCode([&] { changes(std::nullopt); }), signedIn ? -1 : 9) << row.name;
    }
}

TEST_F(StoreBoundariesTest, ZonesBelongToTheSignedInUser)
{
    save(Record(QStringLiteral("Recording"), recordId("mine")));
    const QString path = folder() + "/accounts.json";
    writeFile(path, R"({"Accounts": [{"AccountID": "someone-else"}]})");
    // The other account gets 26 and not the 11 of a missing record. The record itself is
    // untouched, as the fetch after the switch back shows.
    EXPECT_EQ(errorCode([&] { fetch("mine"); }), 26);
    writeFile(path, R"({"Accounts": [{"AccountID": "_local"}]})");
    EXPECT_EQ(fetch("mine").recordID().recordName, "mine");
}

TEST_F(StoreBoundariesTest, RestartReopensWithEverythingKept)
{
    save(Record(QStringLiteral("Recording"), recordId("kept")));
    await(db->restartService());
    EXPECT_EQ(fetch("kept").recordType(), "Recording");
}
