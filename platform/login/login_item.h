// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace voxlet {

// Whether the program starts when the user logs in.
class LoginItem
{
public:
    virtual ~LoginItem() = default;

    virtual bool isEnabled() const = 0;
    // Failures are ignored: afterwards `isEnabled` tells what holds.
    virtual void setEnabled(bool enabled) = 0;
};

} // namespace voxlet
