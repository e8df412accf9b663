// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/power/logind_sleep_monitor.h"
#include "tests/platform/system_bus_environment.h"
#include "tests/support/virtual_clock.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <gtest/gtest.h>

using namespace voxlet;

namespace {

const QString logindService = QStringLiteral("org.freedesktop.login1");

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

    prepareForSleep(logind, true);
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

TEST(LogindSleepMonitorWithoutBus, DoesNotListen)
{
    LogindSleepMonitor monitor(QDBusConnection(QStringLiteral("no such connection")));
    EXPECT_FALSE(monitor.isListening());
}
