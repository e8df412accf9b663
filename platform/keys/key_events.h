// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/keys/keymap.h"

#include <memory>
#include <optional>

namespace voxlet {

enum class KeyAction
{
    down,
    up
};

// Posts synthetic key events for one chord. Control, and only Control, is held from the
// first key-down until the matching key-up.
class KeyEventSource
{
public:
    virtual ~KeyEventSource() = default;

    // Key codes are read in `layout` until restoreLayout().
    virtual void selectLayout(LayoutIndex layout) = 0;
    virtual void restoreLayout() = 0;
    virtual void postKey(KeyCode code, KeyAction action) = 0;
};

// Synthetic keyboard input into whatever application has the focus.
class KeyEvents
{
public:
    virtual ~KeyEvents() = default;

    // Whether events posted from here reach other applications.
    virtual bool canPostHere() const = 0;
    // Asks the desktop for that right where it has a way to ask; may do nothing.
    virtual void requestTrust() = 0;
    // nullptr when no source can be made right now.
    virtual std::unique_ptr<KeyEventSource> createEventSource() = 0;
    // The keymap in use; nothing when it cannot be read.
    virtual std::optional<Keymap> currentKeymap() const = 0;
};

} // namespace voxlet
