// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/platform/system_bus_environment.h"

#include <gtest/gtest.h>
#include <memory>

namespace voxlet::test {

namespace {

std::unique_ptr<PrivateBus> bus;

// Owns the bus for the whole run: QtDBus keeps its system-bus connection until the process ends.
class SystemBusEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        bus = std::make_unique<PrivateBus>();
        ASSERT_FALSE(bus->address().isEmpty()) << "dbus-daemon did not start";
        bus->becomeSystemBus();
    }
    void TearDown() override { bus.reset(); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new SystemBusEnvironment);

} // namespace

PrivateBus& privateSystemBus()
{
    return *bus;
}

} // namespace voxlet::test
