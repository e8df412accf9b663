// SPDX-License-Identifier: GPL-3.0-or-later
// What only the web backend has: the API's errors, rotating tokens, odd answers, the sign-in.
#include "platform/cloud/web/web_sign_in.h"
#include "tests/platform/cloud/store_fixture.h"
#include "tests/support/cloud_backends.h"
#include "tests/support/test_files.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QUrlQuery>
#include <sys/stat.h>

using namespace voxlet;
using namespace voxlet::cloud;
using namespace voxlet::test;
using namespace std::chrono_literals;
using Fault = CloudWebServer::Fault;

namespace {

// Runs the web backend against a local server that can be told to fail, and checks which errors,
// tokens and files come out. A test usually queues a fault for one operation, makes a call through
// db() and looks at the error; the session, the secret store and the server's request list show
// what happened behind it. The constructor already makes one request, which also stores a rotated
// token, so counts of requests or tokens start at one. Time limits and cache ages follow the
// virtual clock, while network traffic needs settleUntil() to move on.
class WebBackendTest : public ::testing::Test
{
protected:
    WebBackendTest()
        : backend(clock, dir.path(), {})
    {
        // Both zones must exist before a test saves into them or asks for their changes.
        await(db().saveZones({recordings, status}, config));
    }

    CloudDatabase& db() { return backend.database(); }
    CloudWebServer& server() { return backend.server(); }
    Record fetch(const QString& name) { return await(db().fetchRecord(recordId(name), config)); }
    // Saves a recording whose audio file holds `bytes`.
    void saveRecording(const QString& name, const QByteArray& bytes)
    {
        const QString audio = dir.path() + "/" + name + ".m4a";
        writeFile(audio, bytes);
        Record record(QStringLiteral("Recording"), recordId(name));
        record.set("audio", Asset {audio});
        // A failed ASSERT ends this helper only; the test that called it runs on.
        ASSERT_FALSE(await(db().modifyRecords({record}, {}, SavePolicy::allKeys, true, config)).saved[0].error);
    }
    static QString audioOf(const Record& fetched) { return std::get<Asset>(*fetched.value("audio")).filePath; }

    // The order counts: the backend is built from the folder and the clock, so it comes last and
    // is destroyed first.
    QTemporaryDir dir;
    VirtualClock clock;
    OperationConfiguration config;
    WebBackend backend;
};

// The browser: follows the sign-in page's redirect to the callback and returns that page.
QByteArray browse(const QUrl& url)
{
    QNetworkAccessManager network;
    // Follows redirects, except from https down to http.
    network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    // The outcome is not checked here: a reply that never finishes gives whatever has arrived, and
    // the caller misses the text it looks for.
    VirtualClock::settleUntil([&] { return reply->isFinished(); });
    return reply->readAll();
}

} // namespace

TEST_F(WebBackendTest, ServerErrorsBecomeTheCloudErrorsTheInboxKnows)
{
    const struct
    {
        int status;
        const char* serverCode;
        // The delay in the server's answer, in seconds; retryHeader is the one in the HTTP header.
        std::optional<double> retryAfter;
        CloudErrorCode expected;
        // In whole seconds. 2.5 becomes 3 and is not cut to 2, a negative delay counts as none,
        // the header's 120 is used only when the answer has no delay of its own, and a header such
        // as "soon" is ignored.
        std::optional<int> expectedRetry;
        QByteArray retryHeader = {};
    } cases[] = {
        {401, "AUTHENTICATION_FAILED", {}, CloudErrorCode::notAuthenticated, {}},
        {403, "ACCESS_DENIED", {}, CloudErrorCode::permissionFailure, {}},
        {404, "NOT_FOUND", {}, CloudErrorCode::unknownItem, {}},
        {404, "ZONE_NOT_FOUND", {}, CloudErrorCode::zoneNotFound, {}},
        {409, "CONFLICT", {}, CloudErrorCode::serverRecordChanged, {}},
        {409, "EXISTS", {}, CloudErrorCode::serverRecordChanged, {}},
        {412, "VALIDATING_REFERENCE_ERROR", {}, CloudErrorCode::invalidArguments, {}},
        {413, "QUOTA_EXCEEDED", {}, CloudErrorCode::quotaExceeded, {}},
        {429, "THROTTLED", 30, CloudErrorCode::requestRateLimited, 30},
        {503, "TRY_AGAIN_LATER", 2.5, CloudErrorCode::serviceUnavailable, 3},
        {503, "TRY_AGAIN_LATER", -4, CloudErrorCode::serviceUnavailable, {}},
        {429, "THROTTLED", {}, CloudErrorCode::requestRateLimited, 120, "120"},
        {429, "THROTTLED", 30, CloudErrorCode::requestRateLimited, 30, "120"},
        {503, "", {}, CloudErrorCode::serviceUnavailable, {}, "soon"},
        {500, "INTERNAL_ERROR", {}, CloudErrorCode::internalError, {}},
        {400, "BAD_REQUEST", {}, CloudErrorCode::invalidArguments, {}},
        {400, "ATOMIC_ERROR", {}, CloudErrorCode::batchRequestFailed, {}},
        {502, "", {}, CloudErrorCode::serviceUnavailable, {}},
        {418, "SOMETHING_NEW", {}, CloudErrorCode::serverRejectedRequest, {}},
    };
    for (const auto& row : cases) {
        // The 1 is the number of requests the fault applies to, so it is used up by the fetch
        // below and cannot reach the next row.
        server().addFault({Fault::Kind::httpError,
                           QStringLiteral("records/lookup"),
                           row.status,
                           QString::fromLatin1(row.serverCode),
                           QStringLiteral("because"),
                           row.retryAfter,
                           {},
                           1,
                           row.retryHeader});
        try {
            fetch("any");
            ADD_FAILURE() << row.serverCode << " did not fail";
        } catch (const CloudError& error) {
            EXPECT_EQ(error.errorCode(), row.expected) << row.serverCode;
            // Kept optional, so that "no delay given" differs from a delay of 0.
            const std::optional<int> retry
                = error.retryAfter() ? std::optional(int(error.retryAfter()->count())) : std::nullopt;
            EXPECT_EQ(retry, row.expectedRetry) << row.serverCode;
        }
        // A rejected token is forgotten; the next row signs in afresh.
        if (!backend.session().isSignedInLocally())
            await(backend.session().adoptToken(server().issueToken()));
    }

    // Without its body a 421 is a connection shared with another host, not a sign-out.
    server().addFault({Fault::Kind::httpError, QStringLiteral("records/lookup"), 421, {}, {}, {}, {}, 1, {}});
    // The fault has status 421 and no server code, so nothing in the answer speaks about the
    // account.
    try {
        fetch("any");
        ADD_FAILURE() << "a bare 421 did not fail";
    } catch (const CloudError& error) {
        EXPECT_EQ(error.errorCode(), CloudErrorCode::networkFailure);
    }
    // Had it been taken for a rejected token, the session would have dropped the token and the
    // user would have to sign in again.
    EXPECT_TRUE(backend.session().isSignedInLocally());
}

TEST_F(WebBackendTest, ZoneErrorsInsideAGoodAnswer)
{
    // The HTTP status is 200 in every row; the failure is in the zone's part of the answer.
    // BAD_REQUEST alone does not tell what is wrong, so the reason decides: an unknown sync token
    // counts as expired, a limit that is too large does not.
    const struct
    {
        const char* code;
        const char* reason;
        bool expired;
        int error;
    } cases[] = {
        {"CHANGE_TOKEN_EXPIRED", "", true, 2},
        {"BAD_REQUEST", "Unknown sync token", true, 2},
        {"BAD_REQUEST", "resultsLimit too large", false, 12},
        {"ZONE_NOT_FOUND", "zone deleted", false, 26},
    };
    for (const auto& row : cases) {
        server().addFault({Fault::Kind::zoneError,
                           QStringLiteral("changes/zone"),
                           200,
                           QString::fromLatin1(row.code),
                           QString::fromLatin1(row.reason),
                           {},
                           {},
                           1,
                           {}});
        try {
            await(db().recordZoneChanges(recordings, std::nullopt, config));
            ADD_FAILURE() << row.code;
        } catch (const CloudError& error) {
            EXPECT_EQ(error.code(), row.error) << row.code << " " << row.reason;
            // An expired token is reported as an item error inside the thrown error, the other
            // failures as the error itself. The check for empty comes first because front() needs
            // an element.
            EXPECT_EQ(!error.itemErrors().empty()
                          && error.itemErrors().front().second.errorCode() == CloudErrorCode::changeTokenExpired,
                      row.expired)
                << row.code;
        }
    }
}

TEST_F(WebBackendTest, EachRotatedTokenIsKeptBeforeTheNextRequest)
{
    // Three calls started together still go one after another, each with the newest token.
    BackgroundFetch fetches[3];
    // Nothing was saved as "missing", so the lookups find no record, but each of them still
    // rotates the token.
    for (BackgroundFetch& lookup : fetches) {
        startFetch(db(), "missing", lookup);
    }
    ASSERT_TRUE(VirtualClock::settleUntil([&] { return fetches[0].ended && fetches[1].ended && fetches[2].ended; }));
    // Two requests sent side by side would carry the same token, and the server would count the
    // later one as stale.
    EXPECT_EQ(server().staleTokenRequests(), 0);
    // The token in the secret store must be the newest one, since a restart has nothing else to
    // sign in with.
    const QString kept = backend.secrets().secrets.value(WebBackend::secretKey());
    EXPECT_TRUE(server().isCurrentToken(kept));
    EXPECT_EQ(backend.secrets().log.size(), 4); // saveZones and three lookups
}

TEST_F(WebBackendTest, AnExpiredSignInReadsAsNoAccountWithoutAskingAgain)
{
    QSignalSpy accountChanged(&db(), &CloudDatabase::accountChanged);
    server().expireTokens();
    // The refusal is turned into an account status; the call does not throw.
    EXPECT_EQ(await(db().accountStatus(config)), AccountStatus::noAccount);
    EXPECT_EQ(accountChanged.size(), 1);
    EXPECT_FALSE(backend.secrets().secrets.contains(WebBackend::secretKey()));
    EXPECT_FALSE(backend.accounts().isSignedInLocally());

    // From here the count must stand still: with the token gone, both calls are answered without
    // the network.
    const auto asked = server().requests().size();
    EXPECT_EQ(await(db().accountStatus(config)), AccountStatus::noAccount);
    EXPECT_EQ(errorCode([&] { fetch("any"); }), 9);
    EXPECT_EQ(server().requests().size(), asked);
}

TEST_F(WebBackendTest, OddAnswersFailCleanly)
{
    // Each body answers a lookup and a zone request in turn, so one shaped for the first is also
    // odd for the second. The record called "other" is well formed but is not the one that was
    // asked for.
    const char* bodies[] = {
        "",
        "not json",
        "[]",
        "{}",
        R"({"records": 5})",
        R"({"records": [5]})",
        R"({"records": [{"recordName": 7, "recordType": []}]})",
        R"({"records": [{"recordName": "other", "recordType": "Recording"}]})",
        R"({"zones": [{"syncToken": 5, "records": []}]})",
        R"({"zones": [{"syncToken": "t", "moreComing": "yes", "records": []}]})",
        R"({"zones": [{"syncToken": "t", "records": {}}]})",
    };
    for (const char* body : bodies) {
        // With no operation named, the fault meets both kinds of request, and the count of 2
        // covers the two calls below.
        server().addFault({Fault::Kind::raw, {}, 200, {}, {}, {}, QByteArray(body), 2, {}});
        // Which error comes is left open; what counts is that the call ends with one and does not
        // return a made-up result.
        EXPECT_NE(errorCode([&] { fetch("any"); }), -1) << body;
        EXPECT_NE(errorCode([&] { await(db().recordZoneChanges(recordings, std::nullopt, config)); }), -1) << body;
        // A call that failed without using its fault would otherwise leave it for the next body.
        server().clearFaults();
    }
    // Fields of the wrong type are left out; the record stays.
    server().addFault({Fault::Kind::raw,
                       QStringLiteral("records/lookup"),
                       200,
                       {},
                       {},
                       {},
                       QByteArray(R"({"records": [{"recordName": "any", "recordType": "Recording", "fields": {
                           "a": {"value": 5, "type": "STRING"}, "b": {"value": "x", "type": "TIMESTAMP"},
                           "c": {"value": ["l"], "type": "STRING_LIST"}, "d": {"value": 1.5, "type": "INT64"},
                           "e": {"value": "ok", "type": "STRING"}}}]})"),
                       1,
                       {}});
    // Only e fits its type: 5 is no text, "x" no time and 1.5 no whole number. The list is left
    // out as well.
    EXPECT_EQ(fetch("any").keys(), QStringList {"e"});
}

TEST_F(WebBackendTest, AHungRequestEndsAtItsLimitAndFreesTheLine)
{
    server().addFault({Fault::Kind::hang, QStringLiteral("records/lookup"), 0, {}, {}, {}, {}, 1, {}});
    BackgroundFetch hung;
    startFetch(db(), "any", hung);
    // The second request is the lookup, after the saveZones of the constructor. The clock may move
    // only once it has reached the server, or the limit could pass before the request is under
    // way.
    ASSERT_TRUE(VirtualClock::settleUntil([&] { return server().requests().size() == 2; }));
    clock.advance(30s);
    ASSERT_TRUE(VirtualClock::settleUntil([&] { return hung.ended; }));
    ASSERT_TRUE(hung.error);
    EXPECT_EQ(hung.error->localizedDescription(), "The request timed out.");
    // The fault was good for one request, so this one is answered: no such record. Had the hung
    // request kept its place in the line, this fetch would never get its turn.
    EXPECT_EQ(errorCode([&] { fetch("any"); }), 11);
}

// The history keeps each recording's audio, so the download cache must not keep every copy for
// ever; a copy that is still being read stays.
TEST_F(WebBackendTest, DownloadedAudioUnreadForAWeekLeavesTheCache)
{
    // Each file holds its own name, so the content shows later which recording a copy belongs to.
    for (const char* name : {"forgotten", "reread", "new"})
        saveRecording(name, name);
    const QString forgotten = audioOf(fetch("forgotten"));
    const QString reread = audioOf(fetch("reread"));

    // Eight days, one more than the week a copy may lie unread.
    clock.advance(std::chrono::hours(24 * 8));
    // This fetch counts as reading the copy. It is as old as the forgotten one, yet it stays and
    // keeps its path.
    EXPECT_EQ(audioOf(fetch("reread")), reread);
    const QString fresh = audioOf(fetch("new"));

    EXPECT_FALSE(QFile::exists(forgotten));
    EXPECT_TRUE(QFile::exists(reread));
    EXPECT_TRUE(QFile::exists(fresh));
    // The path is the same as before the removal, so a path that was handed out earlier leads to
    // the audio again.
    EXPECT_EQ(audioOf(fetch("forgotten")), forgotten) << "a removed copy is downloaded again";
    EXPECT_EQ(readAll(forgotten), "forgotten");
}

TEST_F(WebBackendTest, DownloadedAudioIsTheOwnersAloneWhateverTheUmask)
{
    saveRecording("private", "private words");
    // The cache as an earlier version left it: open to others, and empty.
    const QString cache = dir.path() + "/cache";
    QDir(cache).removeRecursively();
    QDir().mkpath(cache);
    QFile::setPermissions(cache,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                              | QFile::ReadOther | QFile::ExeOther);

    // With no umask, a new file gets every permission its creator asks for, so the strict modes
    // below must come from the backend itself. The umask belongs to the whole process and is put
    // back right after the fetch.
    const mode_t umask = ::umask(0);
    const QString copy = audioOf(fetch("private"));
    ::umask(umask);
    // The folder existed with mode 0755, so it has to be tightened, not just created with the
    // right mode.
    EXPECT_EQ(modeOf(cache), 0700u);
    EXPECT_EQ(modeOf(copy), 0600u);
}

TEST_F(WebBackendTest, AudioThatFailsToDownloadFailsTheFetchSoTheRecordingComesAgain)
{
    saveRecording("spoken", "spoken words");
    // Audio is downloaded on two routes, with a page of changes and with a single lookup, and both
    // must treat a failed download alike.
    const std::function<Record()> fetchesWithAudio[] = {
        [&] { return await(db().recordZoneChanges(recordings, std::nullopt, config)).records.at(0).record.value(); },
        [&] { return fetch("spoken"); },
    };

    // The fault is bound to the asset download, so the request for the record itself still
    // succeeds and only the audio is missing.
    const auto assetFault = [](Fault::Kind kind, int httpStatus = 200, QByteArray body = {}) {
        Fault fault;
        fault.kind = kind;
        fault.operation = CloudWebServer::assetDownloadOperation;
        fault.status = httpStatus;
        fault.body = std::move(body);
        fault.count = 0; // Qt tries a cut request again by itself
        return fault;
    };
    Fault throttled = assetFault(Fault::Kind::httpError, 429);
    throttled.retryAfterHeader = "30";
    // "Cut short" delivers the 6 bytes of "spoken" with status 200 where 12 are due, so a good
    // status is not enough. A 403 here means that the download address no longer works, not that
    // the user lacks permission, and becomes a network failure. Only a 404 is final: fetching
    // again would not bring the file, so the record comes without it.
    const struct
    {
        const char* name;
        Fault fault;
        std::optional<CloudErrorCode> expected; // none: the record comes without audio
        std::optional<int> expectedRetry = {};
    } cases[] = {
        {"connection cut", assetFault(Fault::Kind::cut), CloudErrorCode::networkFailure},
        {"cut short", assetFault(Fault::Kind::raw, 200, "spoken"), CloudErrorCode::networkFailure},
        {"server error", assetFault(Fault::Kind::httpError, 503), CloudErrorCode::serviceUnavailable},
        {"throttled", throttled, CloudErrorCode::requestRateLimited, 30},
        {"address refused or expired", assetFault(Fault::Kind::httpError, 403), CloudErrorCode::networkFailure},
        {"misdirected", assetFault(Fault::Kind::httpError, 421), CloudErrorCode::networkFailure},
        {"no such file", assetFault(Fault::Kind::httpError, 404), std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        for (const auto& fetchWithAudio : fetchesWithAudio) {
            // No copy from an earlier download: each fetch goes to the asset host.
            QDir(dir.path() + "/cache").removeRecursively();
            server().addFault(row.fault);
            try {
                const Record fetched = fetchWithAudio();
                // Reached only when nothing was thrown, which is right just for the row that
                // expects no error.
                EXPECT_FALSE(row.expected) << "fetched without error";
                EXPECT_TRUE(audioOf(fetched).isEmpty());
            } catch (const CloudError& error) {
                // If no error is expected, any code differs from the empty value and the row
                // fails.
                EXPECT_EQ(error.errorCode(), row.expected);
                EXPECT_EQ(error.retryAfter() ? std::optional(int(error.retryAfter()->count())) : std::nullopt,
                          row.expectedRetry);
            }
            // A count of 0 does not run out, so the fault must be removed by hand before the next
            // fetch.
            server().clearFaults();
        }
    }
    // With the faults gone the same route brings the audio, so a failed download leaves nothing
    // behind that blocks a later one.
    EXPECT_EQ(readAll(audioOf(fetchesWithAudio[0]())), "spoken words");
}

TEST_F(WebBackendTest, AudioThatCannotBeKeptFailsTheFetchSoTheRecordingComesAgain)
{
    saveRecording("spoken", "spoken words");
    const QString cache = dir.path() + "/cache";
    QDir(cache).removeRecursively();
    // A plain file under the folder's name makes it impossible to create the folder or to write
    // into it.
    writeFile(cache, "a file where the cache folder goes");
    try {
        fetch("spoken");
        ADD_FAILURE() << "fetched without error";
    } catch (const CloudError& error) {
        EXPECT_EQ(error.errorCode(), CloudErrorCode::internalError);
        EXPECT_TRUE(error.localizedDescription().startsWith("The audio could not be kept on this computer"))
            << error.localizedDescription().toStdString();
        EXPECT_FALSE(error.localizedDescription().contains(dir.path())) << "it may be reported: no paths";
    }
    // Once the obstacle is gone the next fetch succeeds, with no restart and no new sign-in.
    QFile::remove(cache);
    EXPECT_EQ(readAll(audioOf(fetch("spoken"))), "spoken words");
}

TEST_F(WebBackendTest, SignInThroughTheBrowserKeepsTheToken)
{
    // The server can run its sign-in with or without the session parameter, and both ways must end
    // with a usable token.
    for (const bool sessionParameter : {false, true}) {
        // Drops the token of the constructor or of the pass before, so that the one found below
        // can only come from this sign-in.
        await(backend.session().signOut());
        server().setSessionParameter(sessionParameter);
        QByteArray page;
        web::WebSignIn signIn(clock, backend.session(), [&](const QUrl& url) {
            // Someone else's callback first: a wrong state is refused and the wait goes on.
            QUrl forged(QUrlQuery(url).queryItemValue("callback", QUrl::FullyDecoded));
            forged.setQuery("state=forged&ckWebAuthToken=stolen");
            EXPECT_TRUE(browse(forged).contains("not for this Voxlet"));
            // The real sign-in comes after the forged one, so it succeeds only if the refusal did
            // not end the wait.
            page = browse(url);
        });
        // Connected before start(), so that an early end is not missed.
        QSignalSpy finished(&signIn, &web::WebSignIn::finished);
        signIn.start();
        ASSERT_TRUE(VirtualClock::settleUntil([&] { return !finished.isEmpty(); }));
        // The signal carries success first and a message second, which is printed if the sign-in
        // failed.
        EXPECT_TRUE(finished.first().at(0).toBool()) << finished.first().at(1).toString().toStdString();
        EXPECT_TRUE(page.contains("You can close this window.")) << page.toStdString();
        // Compared before the status call below, because that request rotates the token and this
        // copy would then be out of date.
        const QString kept = backend.secrets().secrets.value(WebBackend::secretKey());
        EXPECT_TRUE(server().isCurrentToken(kept));
        EXPECT_EQ(await(db().accountStatus(config)), AccountStatus::available);
    }
}
