// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace voxlet {

// What the setup rows' controls do; the setup window fills these in.
struct SetupActions
{
    std::function<void()> openAccountSettings;
    std::function<void()> checkAgain;
    std::function<void()> restartICloud;
    std::function<void()> retryModel;
    std::function<void()> requestAccessibility;
    std::function<void()> enableAutoPaste;
    std::function<void(bool)> setOpenAtLogin;
};

} // namespace voxlet
