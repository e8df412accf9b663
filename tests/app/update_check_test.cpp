// SPDX-License-Identifier: GPL-3.0-or-later
// "Check for Updates…": the feed, the version comparison, and the window that tells the result.
#include "app/update_controller.h"
#include "platform/updates/feed_update_checker.h"
#include "platform/updates/update_feed.h"
#include "tests/support/fake_delivery.h"
#include "tests/support/scripted_update_checker.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

namespace voxlet {
namespace {

// Tests the update check from the inside out. The feed tests call the version comparison and the
// parser directly on literal text. The checker tests run a real HTTP exchange with a small server
// on the loopback address and look at the outcome's kind and problem text. The controller tests
// replace the checker with a scripted one and the browser with a recorder, then read and click the
// message box itself.
TEST(UpdateFeedTest, VersionsCompareByTheirNumbers)
{
    struct Case
    {
        const char* a;
        const char* b;
        int order;
    };
    // The parts compare as numbers, so 1.10 beats 1.9 although it sorts lower as text. A missing
    // part counts as zero, a leading v is ignored, and a suffix such as -beta ranks below the same
    // version without it but still above any lower number.
    const Case cases[] = {
        {"1.10", "1.9", 1},     {"1.9", "1.10", -1},         {"1.2", "1.2.0", 0},       {"v2.0.1", "2.0.1", 0},
        {"0.1.0", "0.1.1", -1}, {"1.2.0-beta", "1.2.0", -1}, {"1.2.0", "1.1.9-rc1", 1}, {"10.0", "9.99.99", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(UpdateFeedTest, ReadsAJsonFeed)
{
    const auto releases = parseUpdateFeed(R"({"releases": [
        {"version": "1.9.0", "date": "2025-01-10T00:00:00Z", "notes": "Older.", "url": "https://example.org/1.9"},
        {"version": "1.10.0", "date": "2025-03-01T00:00:00Z", "notes": "Faster.", "url": "http://example.org/1.10"},
        {"notes": "no version"}]})");
    ASSERT_TRUE(releases);
    // The entry without a version is dropped; it does not spoil the two others.
    ASSERT_EQ(releases->size(), 2);
    const auto newest = newestRelease(*releases);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->version, "1.10.0");
    EXPECT_EQ(newest->date, QDateTime(QDate(2025, 3, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(newest->notes, "Faster.");
    EXPECT_TRUE(newest->link.isEmpty()) << "plain http to another host is not offered";
    // The list keeps the feed's order, so the first entry is still the older 1.9.0, and its https
    // link is kept.
    EXPECT_EQ(releases->first().link, QUrl("https://example.org/1.9"));
}

TEST(UpdateFeedTest, ReadsAnAtomFeed)
{
    const auto releases = parseUpdateFeed(R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
  <title>Voxlet releases</title>
  <entry>
    <title>Voxlet 0.2.0</title>
    <updated>2025-04-02T10:00:00Z</updated>
    <link rel="alternate" href="https://example.org/voxlet/0.2.0"/>
    <content type="text">Paste requests from the watch.</content>
  </entry>
  <entry><title>Voxlet 0.1.5</title><summary>Fixes.</summary></entry>
</feed>)");
    ASSERT_TRUE(releases);
    ASSERT_EQ(releases->size(), 2);
    // The version is taken out of the title: "Voxlet 0.2.0" gives "0.2.0".
    EXPECT_EQ(releases->at(0),
              (Release {"0.2.0", QDateTime(QDate(2025, 4, 2), QTime(10, 0), Qt::UTC), "Paste requests from the watch.",
                        QUrl("https://example.org/voxlet/0.2.0")}));
    // The second entry has no content, so its summary supplies the notes; the missing date and
    // link do not disqualify it.
    EXPECT_EQ(releases->at(1).notes, "Fixes.");
}

// A release page's feed sends its notes as escaped markup; the update window shows plain text.
TEST(UpdateFeedTest, HtmlNotesOfAnAtomFeedBecomePlainText)
{
    const auto releases = parseUpdateFeed(R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry>
    <title>v0.3.0</title>
    <content type="html">&lt;h2&gt;What&amp;#39;s new&lt;/h2&gt;
&lt;ul&gt;&lt;li&gt;Faster &amp;amp; &lt;b&gt;smaller&lt;/b&gt;&lt;/li&gt;&lt;li&gt;Fixes&lt;/li&gt;&lt;/ul&gt;&lt;p&gt;1 &amp;lt; 2&lt;/p&gt;</content>
  </entry></feed>)");
    ASSERT_TRUE(releases);
    ASSERT_EQ(releases->size(), 1);
    // Two layers of escaping come off: reading the XML turns &amp;lt; into &lt;, and reading the
    // HTML turns that into a plain <. List items become bullet lines, and a blank line sets the
    // paragraph apart from the list.
    EXPECT_EQ(releases->at(0).notes, "What's new\n• Faster & smaller\n• Fixes\n\n1 < 2");
}

TEST(UpdateFeedTest, SomethingElseIsNoFeed)
{
    EXPECT_FALSE(parseUpdateFeed("<html><body>Not found</body></html>"));
    // XML that breaks off is refused as a whole, even though its one entry already has a title.
    EXPECT_FALSE(parseUpdateFeed("<feed><entry><title>1.0</title>"));
    // Valid JSON is not enough: there must be a list of releases, and a list whose only entry
    // lacks a version is refused too.
    for (const char* json :
         {"{}", R"({"error": "rate limited"})", R"({"releases": {}})", R"([{"tag_name": "v9.0.0"}])"})
        EXPECT_FALSE(parseUpdateFeed(json)) << json;
    // The result holds a value here, an empty list, which keeps "nothing released" apart from "not
    // a feed".
    EXPECT_EQ(parseUpdateFeed(R"({"releases": []})"), QList<Release>()) << "a feed without releases yet";
}

// Serves one HTTP answer on a loopback port to whoever asks.
class OneAnswerServer
{
public:
    OneAnswerServer(QByteArray status, QByteArray body)
    {
        // Without a port given, the system picks a free one, so several servers can stand side by
        // side in one test.
        server.listen(QHostAddress::LocalHost);
        // Status and body are captured by value because the answer is sent long after the
        // constructor's parameters are gone.
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, status, body] {
            QTcpSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, status, body] {
                socket->readAll();
                socket->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size())
                              + "\r\nConnection: close\r\n\r\n" + body);
                // Closes only after the pending bytes have been written, so the answer is not cut
                // short.
                socket->disconnectFromHost();
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(server.serverPort())); }

    QTcpServer server;
};

UpdateCheckResult check(FeedUpdateChecker& checker)
{
    // Waiting runs the event loop, and the server in this same thread needs that loop to accept
    // and answer the request.
    return QCoro::waitFor(checker.checkForUpdates());
}

TEST(FeedUpdateCheckerTest, TellsEachOutcome)
{
    FeedUpdateChecker none(QUrl(), "0.1.0");
    EXPECT_EQ(check(none).kind, UpdateCheckResult::Kind::notConfigured);

    // Plain http is refused for this host, while the loopback servers below are read over http.
    FeedUpdateChecker insecure(QUrl("http://updates.example.org/feed.json"), "0.1.0");
    const UpdateCheckResult refused = check(insecure);
    EXPECT_EQ(refused.kind, UpdateCheckResult::Kind::unreadable);
    EXPECT_EQ(refused.problem, "The update feed's address must start with https.");

    // A bare array serves as a feed as well as an object with a releases list.
    const QByteArray feed = R"([{"version": "0.10.0", "notes": "New."}, {"version": "0.9.0"}])";
    OneAnswerServer newer("200 OK", feed);
    // 0.9.1 lies between the feed's two versions, so only 0.10.0 is news, and only if 10 is
    // compared with 9 as a number.
    FeedUpdateChecker older(newer.url(), "0.9.1");
    const UpdateCheckResult available = check(older);
    EXPECT_EQ(available.kind, UpdateCheckResult::Kind::available);
    ASSERT_TRUE(available.newest);
    EXPECT_EQ(available.newest->version, "0.10.0");

    OneAnswerServer same("200 OK", feed);
    // 0.10 equals the feed's 0.10.0, so there is nothing to offer.
    FeedUpdateChecker current(same.url(), "0.10");
    EXPECT_EQ(check(current).kind, UpdateCheckResult::Kind::upToDate);

    OneAnswerServer missing("404 Not Found", "gone");
    FeedUpdateChecker lost(missing.url(), "0.1.0");
    const UpdateCheckResult unread = check(lost);
    EXPECT_EQ(unread.kind, UpdateCheckResult::Kind::unreadable);
    EXPECT_FALSE(unread.problem.isEmpty());

    // The request itself succeeds here; it is the body that cannot be read as a feed.
    OneAnswerServer garbage("200 OK", "<html>oops</html>");
    FeedUpdateChecker confused(garbage.url(), "0.1.0");
    EXPECT_EQ(check(confused).problem, "The update feed is neither a JSON nor an Atom feed.");

    // One byte over the limit. The blanks are no feed either, so the expected text shows that size
    // is reported ahead of format.
    OneAnswerServer endless("200 OK", QByteArray(FeedUpdateChecker::sizeLimit + 1, ' '));
    FeedUpdateChecker flooded(endless.url(), "0.1.0");
    EXPECT_EQ(check(flooded).problem, "The update feed is too large.");
}

class UpdateControllerTest : public ::testing::Test
{
protected:
    // Relies on the window existing as soon as checkForUpdates returns; callers assert that it is
    // not null before using it.
    QMessageBox* runCheck()
    {
        controller.checkForUpdates();
        return controller.resultWindow();
    }
    QString informative(QMessageBox* box) const
    {
        // Reads the label on screen by the object name Qt gives it. Qt makes that label only once
        // a box has informative text, so the box must have some.
        return box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))->text();
    }

    // Declared before the controller, so both fakes are built first and outlive it.
    test::ScriptedUpdateChecker checker;
    test::RecordingUrlOpener urlOpener;
    UpdateController controller {checker, urlOpener, QStringLiteral("0.1.0")};
};

TEST_F(UpdateControllerTest, ANewReleaseShowsItsNotesAndOpensItsPage)
{
    checker.result = {UpdateCheckResult::Kind::available,
                      Release {"0.2.0", {}, "<b>Bold</b> claims", QUrl("https://example.org/0.2.0")},
                      {}};
    QMessageBox* box = runCheck();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), "Voxlet 0.2.0 is available");
    EXPECT_EQ(informative(box), "You have 0.1.0.\n\n<b>Bold</b> claims");
    // The label's text would hold the same tags as rich text too; only the format shows that they
    // appear literally instead of as bold type.
    EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))->textFormat(), Qt::PlainText);

    QPushButton* download = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == "Download…")
            download = qobject_cast<QPushButton*>(button);
    }
    ASSERT_TRUE(download);
    download->click();
    EXPECT_EQ(urlOpener.opened, QList<QUrl>({QUrl("https://example.org/0.2.0")}));
}

// Escape and the window's close control dismiss the result, as with any message, when a
// Download button stands beside OK.
TEST_F(UpdateControllerTest, EscapeClosesTheResult)
{
    // The first result shows Download beside OK, the second a single button. Qt treats a lone
    // button as the escape button by itself, but not one of two such buttons, so both cases are
    // run.
    const UpdateCheckResult results[] = {
        {UpdateCheckResult::Kind::available, Release {"0.2.0", {}, "Notes", QUrl("https://example.org/0.2.0")}, {}},
        {UpdateCheckResult::Kind::upToDate, {}, {}},
    };
    for (const UpdateCheckResult& result : results) {
        checker.result = result;
        QMessageBox* box = runCheck();
        ASSERT_TRUE(box);
        QApplication::setActiveWindow(box);
        QTest::keyClick(box, Qt::Key_Escape);
        EXPECT_FALSE(box->isVisible()) << box->text().toStdString();
        // Dismissing the box must not count as pressing Download.
        EXPECT_TRUE(urlOpener.opened.isEmpty());
    }
    checker.result = results[0];
    // close() returns false when the box ignores the request, as a QMessageBox without an escape
    // button does.
    EXPECT_TRUE(runCheck()->close()) << "the close control";
}

TEST_F(UpdateControllerTest, EveryOtherOutcomeSaysWhatHappened)
{
    struct Case
    {
        UpdateCheckResult result;
        QString text;
        QString details;
    };
    const Case cases[] = {
        {{UpdateCheckResult::Kind::notConfigured, {}, {}},
         "Updates aren't set up",
         "This build of Voxlet has no update feed, so it cannot look for new versions."},
        {{UpdateCheckResult::Kind::unreadable, {}, "Host not found"},
         "Couldn't check for updates",
         "The update feed couldn't be read: Host not found"},
        {{UpdateCheckResult::Kind::upToDate, {}, {}}, "You're up to date", "Voxlet 0.1.0 is the newest version."},
    };
    // One controller runs all three checks in a row, so each result must show its own text and not
    // the one before.
    for (const Case& c : cases) {
        checker.result = c.result;
        QMessageBox* box = runCheck();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), c.text);
        EXPECT_EQ(informative(box), c.details);
        // With no release to fetch there is no Download button.
        EXPECT_EQ(box->buttons().size(), 1);
    }
    EXPECT_EQ(checker.checks, 3);
}

} // namespace
} // namespace voxlet
