// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/keys/key_events.h"
#include "platform/pasteboard/pasteboard.h"

namespace voxlet {

// Without a display there is no clipboard to write and no window to paste into: deliveries
// reach the status line only.
class NoDesktopPasteboard final : public Pasteboard
{
public:
    void clear() override { }
    void setPlainText(const QString&) override { }
    QCoro::Task<bool> written() override { co_return true; }
};

class NoDesktopKeyEvents final : public KeyEvents
{
public:
    bool canPostHere() const override { return false; }
    void requestTrust() override { }
    std::unique_ptr<KeyEventSource> createEventSource() override { return nullptr; }
    std::optional<Keymap> currentKeymap() const override { return std::nullopt; }
};

} // namespace voxlet
