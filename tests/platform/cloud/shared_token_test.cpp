// SPDX-License-Identifier: GPL-3.0-or-later
// Voxlet and voxlet-phone signed in with one web token that every answer rotates.
#include "platform/secrets/keychain_secret_store.h"
#include "tests/platform/cloud/store_fixture.h"
#include "tests/support/cloud_backends.h"

using namespace voxlet;
using namespace voxlet::cloud;
using namespace voxlet::test;
using namespace std::chrono_literals;

namespace {

// The shared entry of a secret store that another program may be holding.
class ContestedSecretStore final : public SecretStore
{
public:
    explicit ContestedSecretStore(MemorySecretStore& shared)
        : m_shared(shared)
    {
    }
    QCoro::Task<std::optional<QString>> read(QString key) override { return m_shared.read(key); }
    QCoro::Task<bool> write(QString key, QString secret) override { return m_shared.write(key, secret); }
    QCoro::Task<bool> remove(QString key) override { return m_shared.remove(key); }
    // Null means that the other program has the entry. The lease given out otherwise is an empty
    // one that m_shared knows nothing about, so contention exists only while heldElsewhere is set.
    std::unique_ptr<SecretLease> tryHold(const QString&) override
    {
        return heldElsewhere ? nullptr : std::make_unique<SecretLease>();
    }

    // A plain flag that signals nobody: whoever waits for the entry notices a change only by
    // asking again.
    bool heldElsewhere = false;

private:
    // Borrowed from the backend, which is declared earlier in the fixture and so outlives this
    // store.
    MemorySecretStore& m_shared;
};

// The fixture's backend is the first program; `second` is the other, on the same store entry.
class SharedTokenTest : public ::testing::Test
{
protected:
    // Members are built in the order of their declaration, and each needs the ones before it:
    // contested wraps the backend's secrets, session reads its token through contested, and second
    // works through session. Reordering the fields below would hand out references to objects not
    // yet built.
    SharedTokenTest()
        : backend(clock, dir.path(), {})
        , contested(backend.secrets())
        , session(clock, backend.server().service(), contested, WebBackend::secretKey())
        , second(clock, session, dir.path() + "/second-cache")
    {
        // The first program saves the zones for both; the second finds them on the same server.
        await(first().saveZones({recordings, status}, config));
    }

    CloudDatabase& first() { return backend.database(); }
    Record fetchVia(CloudDatabase& database, const QString& name)
    {
        return await(database.fetchRecord(recordId(name), config));
    }

    // Declared first and so removed last, after both programs have let go of their files in it.
    QTemporaryDir dir;
    VirtualClock clock;
    OperationConfiguration config;
    WebBackend backend;
    ContestedSecretStore contested;
    web::WebSession session;
    web::WebCloudDatabase second;
};

} // namespace

// With the zones saved in the constructor, the calls alternate: first, second, first, second,
// first. A program that went on using its own copy of the token would send one that the other's
// call has already replaced, and the server would count it as stale.
TEST_F(SharedTokenTest, EachProgramTakesUpTheTokenTheOtherRotated)
{
    Record record(QStringLiteral("Recording"), recordId("R1"));
    record.set(QStringLiteral("source"), QStringLiteral("phone"));
    await(second.modifyRecords({record}, {}, SavePolicy::ifServerRecordUnchanged, true, config));
    EXPECT_EQ(*fetchVia(first(), "R1").get<QString>(QStringLiteral("source")), "phone");
    // Code 11 is the unknownItem that the next test checks by name. The call after this failed one
    // must find a current token too.
    EXPECT_EQ(errorCode([&] { fetchVia(second, "missing"); }), 11);
    EXPECT_EQ(await(first().accountStatus(config)), AccountStatus::available);

    EXPECT_EQ(backend.server().staleTokenRequests(), 0);
    EXPECT_TRUE(backend.accounts().isSignedInLocally());
    EXPECT_TRUE(session.isSignedInLocally());
    // The store entry has to end up with the newest token, or the next program to start from it
    // would begin with a stale one.
    EXPECT_TRUE(backend.server().isCurrentToken(backend.secrets().secrets.value(WebBackend::secretKey())));
}

TEST_F(SharedTokenTest, ARequestWaitsWhileTheOtherProgramHoldsTheToken)
{
    // Taken before the fetch starts, so that a request sent in spite of the hold would show in the
    // count.
    const auto asked = backend.server().requests().size();
    contested.heldElsewhere = true;
    BackgroundFetch fetch;
    startFetch(second, "missing", fetch);
    clock.advance(5s);
    VirtualClock::settle();
    EXPECT_EQ(backend.server().requests().size(), asked);

    contested.heldElsewhere = false;
    // Nothing wakes the waiting call when the flag changes, so it has to try again by itself
    // within this second.
    clock.advance(1s);
    ASSERT_TRUE(VirtualClock::settleUntil([&] { return fetch.ended; }));
    ASSERT_TRUE(fetch.error);
    // An unknown item is the server's own answer, which proves that the request went out after the
    // wait.
    EXPECT_EQ(fetch.error->errorCode(), CloudErrorCode::unknownItem);
    EXPECT_EQ(backend.server().staleTokenRequests(), 0);
}

TEST_F(SharedTokenTest, AHoldThatNeverEndsFailsTheCallAtItsLimit)
{
    contested.heldElsewhere = true;
    BackgroundFetch fetch;
    startFetch(second, "any", fetch);
    const auto asked = backend.server().requests().size();
    // One second past the 30 second limit on a request; time spent waiting for the token counts
    // towards it.
    clock.advance(31s);
    ASSERT_TRUE(VirtualClock::settleUntil([&] { return fetch.ended; }));
    ASSERT_TRUE(fetch.error);
    EXPECT_EQ(fetch.error->localizedDescription(), "The request timed out.");
    EXPECT_EQ(backend.server().requests().size(), asked);
    EXPECT_TRUE(backend.server().isCurrentToken(backend.secrets().secrets.value(WebBackend::secretKey())))
        << "a wait that gave up forgets nothing";
}

TEST(KeychainSecretLeaseTest, OneProgramAtATimeHoldsAnEntry)
{
    QTemporaryDir runtime;
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    // The XDG rules want the runtime folder open to its owner alone, with mode 0700.
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Both stores use the same service name, so they stand for two programs that share their
    // entries.
    KeychainSecretStore voxlet(QStringLiteral("Voxlet"));
    KeychainSecretStore phone(QStringLiteral("Voxlet"));

    auto held = voxlet.tryHold(QStringLiteral("web-token:iCloud.a/development"));
    ASSERT_TRUE(held);
    // The lease is refused per entry and not per store: "iCloud.a" is taken while "iCloud.b" can
    // still be had.
    EXPECT_FALSE(phone.tryHold(QStringLiteral("web-token:iCloud.a/development")));
    EXPECT_TRUE(phone.tryHold(QStringLiteral("web-token:iCloud.b/development"))) << "another entry is free";
    // Destroying the lease is what gives the entry back.
    held.reset();
    EXPECT_TRUE(phone.tryHold(QStringLiteral("web-token:iCloud.a/development")));
    qputenv("XDG_RUNTIME_DIR", saved);
}
