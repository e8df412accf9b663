// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/power/logind_sleep_monitor.h"
#include "tests/platform/system_bus_environment.h"
#include "tests/support/virtual_clock.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

using namespace voxlet;

namespace {

const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");

// logind's Inhibit: each lock handed out is the writing end of a pipe, so the reading end here
// sees when every copy of the lock is closed.
class FakeLogindManager final : public QDBusVirtualObject
{
public:
    ~FakeLogindManager() override
    {
        for (const int fd : readEnds)
            ::close(fd);
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("Inhibit"))
            return false;
        QStringList arguments;
        for (const QVariant& argument : message.arguments())
            arguments.append(argument.toString());
        requests.append(arguments.join(QLatin1Char('|')));
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        readEnds.append(ends[0]);
        connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
        ::close(ends[1]);
        return true;
    }

    // True while some copy of the lock's descriptor is still open.
    bool isHeld(int lock) const
    {
        pollfd end {readEnds.at(lock), POLLIN, 0};
        return ::poll(&end, 1, 0) == 0;
    }

    QStringList requests;
    QList<int> readEnds;
};

class LogindSleepMonitorTest : public ::testing::Test
{
protected:
    // logind is up before anyone subscribes, as on a real system: QtDBus drops a signal
    // that arrives before it has learnt who owns the name.
    void SetUp() override { ASSERT_TRUE(logind.registerService(logindService)); }
    void TearDown() override
    {
        logind.unregisterService(logindService);
        test::PrivateBus::disconnect(QStringLiteral("logind"));
        test::PrivateBus::disconnect(QStringLiteral("impostor"));
    }

    static void prepareForSleep(QDBusConnection& sender, bool start)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << start;
        ASSERT_TRUE(sender.send(signal));
    }

    void record(const LogindSleepMonitor& monitor)
    {
        QObject::connect(&monitor, &SleepMonitor::willSleep, [this] { seen.append(QStringLiteral("willSleep")); });
        QObject::connect(&monitor, &SleepMonitor::didWake, [this] { seen.append(QStringLiteral("didWake")); });
    }

    QDBusConnection logind = test::privateSystemBus().connect(QStringLiteral("logind"));
    QStringList seen;
};

} // namespace

TEST_F(LogindSleepMonitorTest, PrepareForSleepBecomesWillSleepThenDidWake)
{
    LogindSleepMonitor monitor;
    ASSERT_TRUE(monitor.isListening());
    record(monitor);

    // One at a time: right after the monitor subscribed, QtDBus may still be learning who owns
    // logind's name, and it can then hand two signals sent back to back over out of order.
    prepareForSleep(logind, true);
    ASSERT_TRUE(test::VirtualClock::settleUntil([&] { return seen.size() == 1; }));
    prepareForSleep(logind, false);
    ASSERT_TRUE(test::VirtualClock::settleUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen.join(" "), "willSleep didWake");
}

TEST_F(LogindSleepMonitorTest, SignalFromAnotherSenderIsIgnored)
{
    LogindSleepMonitor monitor;
    record(monitor);
    QDBusConnection impostor = test::privateSystemBus().connect(QStringLiteral("impostor"));

    prepareForSleep(impostor, true);
    prepareForSleep(impostor, false);
    // The bus routes a sender's messages in order, so once this call is answered the
    // impostor's signals are ahead of logind's in the monitor's queue.
    ASSERT_TRUE(impostor.interface()->isServiceRegistered(logindService).value());
    prepareForSleep(logind, true);

    ASSERT_TRUE(test::VirtualClock::settleUntil([&] { return !seen.isEmpty(); }));
    test::VirtualClock::settle();
    EXPECT_EQ(seen.join(" "), "willSleep");
}

TEST_F(LogindSleepMonitorTest, HoldsSleepBackUntilAllowedAndAgainAfterWaking)
{
    FakeLogindManager manager;
    ASSERT_TRUE(logind.registerVirtualObject(logindPath, &manager));
    LogindSleepMonitor monitor;
    record(monitor);
    ASSERT_TRUE(test::VirtualClock::settleUntil([&] { return monitor.holdsSleepBack(); }));
    EXPECT_EQ(manager.requests, QStringList {"sleep|Voxlet|Telling the phone this computer goes offline|delay"});

    prepareForSleep(logind, true);
    ASSERT_TRUE(test::VirtualClock::settleUntil([&] { return !seen.isEmpty(); }));
    EXPECT_TRUE(manager.isHeld(0)) << "the system waits while the program is not done";
    monitor.allowSleep();
    EXPECT_FALSE(monitor.holdsSleepBack());
    EXPECT_TRUE(test::VirtualClock::settleUntil([&] { return !manager.isHeld(0); }));

    prepareForSleep(logind, false);
    ASSERT_TRUE(test::VirtualClock::settleUntil([&] { return monitor.holdsSleepBack(); }));
    EXPECT_EQ(manager.requests.size(), 2);
    EXPECT_TRUE(manager.isHeld(1));
    monitor.allowSleep();
    EXPECT_TRUE(manager.isHeld(1)) << "awake, a late release keeps the lock for the next sleep";
    logind.unregisterObject(logindPath);
}

TEST(LogindSleepMonitorWithoutBus, DoesNotListen)
{
    LogindSleepMonitor monitor(QDBusConnection(QStringLiteral("no such connection")));
    EXPECT_FALSE(monitor.isListening());
}
