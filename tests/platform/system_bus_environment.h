// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tests/platform/private_bus.h"

namespace voxlet::test {

// The private bus that this test program uses as its system bus; started before the first test.
PrivateBus& privateSystemBus();

} // namespace voxlet::test
