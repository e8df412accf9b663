// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/login/login_item.h"

#include <QList>

namespace voxlet::test {

// Records each change asked of the login item; `refusing` plays a system that ignores them.
class RecordingLoginItem final : public LoginItem
{
public:
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool value) override
    {
        requests.append(value);
        if (!refusing)
            enabled = value;
    }

    bool enabled = false;
    bool refusing = false;
    QList<bool> requests;
};

} // namespace voxlet::test
