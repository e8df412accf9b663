// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/system/computer_name.h"
#include "tests/platform/system_bus_environment.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

using namespace voxlet;
using namespace std::chrono_literals;

namespace {

// Checks the order in which computerName() picks a name: hostnamed's pretty name, hostnamed's host
// name, the local host name passed in, then "Mac". A fake hostnamed is put on a private system bus
// through a connection of its own, and the tests rely on QDBusConnection::systemBus() reaching
// that same bus. The fixture starts the fake on a second thread and takes it down again, both
// between table rows and after each test.
const QString hostnamedService = QStringLiteral("org.freedesktop.hostname1");

// Answers hostnamed's property reads, or takes them and never answers.
class FakeHostnamed final : public QDBusVirtualObject
{
public:
    FakeHostnamed(QString prettyHostname, QString hostname, bool answering)
        : m_names {{QStringLiteral("PrettyHostname"), prettyHostname}, {QStringLiteral("Hostname"), hostname}}
        , m_answering(answering)
    {
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Returning false hands the message back to QtDBus, which answers the caller with an
        // error.
        if (message.interface() != QLatin1String("org.freedesktop.DBus.Properties")
            || message.member() != QLatin1String("Get"))
            return false;
        // Returning true without a reply marks the call as handled, so QtDBus sends no error and
        // the caller waits until its own time limit.
        if (!m_answering)
            return true;
        const QString name = message.arguments().value(1).toString();
        // Get carries the interface name and then the property name. value() yields an empty
        // variant for a missing argument, so a short call gets the error reply too. A found name
        // is wrapped in QDBusVariant because Get is declared to return a variant.
        if (message.arguments().value(0).toString() != hostnamedService || !m_names.contains(name))
            connection.send(message.createErrorReply(QDBusError::UnknownProperty, name));
        else
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(m_names.value(name)))));
        return true;
    }

private:
    QMap<QString, QString> m_names;
    bool m_answering;
};

class ComputerNameTest : public ::testing::Test
{
protected:
    void TearDown() override { stopHostnamed(); }

    // The fake answers from a thread of its own: the name is read with a blocking call.
    void startHostnamed(const QString& prettyHostname, const QString& hostname, bool answering = true)
    {
        fake = std::make_unique<FakeHostnamed>(prettyHostname, hostname, answering);
        fake->moveToThread(&thread);
        thread.start();
        hostnamed = test::privateSystemBus().connect(QStringLiteral("hostnamed"));
        // The object goes up before the service name, so a caller that finds the name also finds
        // the object. A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(hostnamed.registerVirtualObject(QStringLiteral("/org/freedesktop/hostname1"), fake.get()));
        ASSERT_TRUE(hostnamed.registerService(hostnamedService));
    }

    void stopHostnamed()
    {
        // Makes a second call harmless: the table test stops the fake after each row, even one
        // that started none, and TearDown() calls this again.
        if (!fake)
            return;
        // The fake leaves the bus first, then its thread ends, and only then is it destroyed, so
        // no call can still be running in it.
        hostnamed.unregisterService(hostnamedService);
        hostnamed.unregisterObject(QStringLiteral("/org/freedesktop/hostname1"));
        test::PrivateBus::disconnect(QStringLiteral("hostnamed"));
        thread.quit();
        thread.wait();
        fake.reset();
    }

    // Started anew for each fake, which QThread allows once quit() and wait() have finished the
    // previous run.
    QThread thread;
    std::unique_ptr<FakeHostnamed> fake;
    // QDBusConnection has no default constructor; startHostnamed() assigns the real connection.
    QDBusConnection hostnamed {QString()};
};

} // namespace

TEST_F(ComputerNameTest, PrettyNameThenHostNameThenLocalNameThenMac)
{
    const struct
    {
        const char* name;
        bool hostnamedRuns;
        QString prettyHostname;
        QString hostname;
        QString localHostName;
        QString expected;
    } cases[] = {
        {"pretty name, as written", true, "Jane’s Laptop", "box-1", "local-box", "Jane’s Laptop"},
        {"empty pretty name", true, "", "box-1", "local-box", "box-1"},
        {"blank pretty name", true, "  ", "box-1", "local-box", "box-1"},
        {"no names from hostnamed", true, "", "", "local-box", "local-box"},
        {"no hostnamed", false, "", "", "local-box", "local-box"},
        {"no name anywhere", false, "", "", "", "Mac"},
    };
    for (const auto& row : cases) {
        if (row.hostnamedRuns)
            startHostnamed(row.prettyHostname, row.hostname);
        EXPECT_EQ(computerName(QDBusConnection::systemBus(), 2s, row.localHostName), row.expected) << row.name;
        // Without this, the "no hostnamed" row would still reach the fake of the row before, and
        // would pass without testing an absent service.
        stopHostnamed();
    }
}

TEST_F(ComputerNameTest, ReadsTheSystemBusByDefault)
{
    startHostnamed("Studio", "box-1");
    EXPECT_EQ(computerName(), "Studio");
}

TEST_F(ComputerNameTest, SilentHostnamedOrNoBusFallsBackToTheLocalName)
{
    EXPECT_EQ(computerName(QDBusConnection(QStringLiteral("no such connection")), 2s, "local-box"), "local-box");

    startHostnamed("Studio", "box-1", false);
    QElapsedTimer elapsed;
    elapsed.start();
    // The fake takes the call and stays silent, so only the 100 ms limit can end it. The bound of
    // 5000 ms leaves room for a slow machine.
    EXPECT_EQ(computerName(QDBusConnection::systemBus(), 100ms, "local-box"), "local-box");
    EXPECT_LT(elapsed.elapsed(), 5000) << "the call outlived its time limit";
}
