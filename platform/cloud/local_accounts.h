// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace voxlet::cloud {

// The system's own list of signed-in cloud accounts, read afresh on every call.
class LocalAccounts
{
public:
    virtual ~LocalAccounts() = default;

    // True when the list can be read and names at least one account.
    virtual bool isSignedInLocally() const = 0;
};

} // namespace voxlet::cloud
