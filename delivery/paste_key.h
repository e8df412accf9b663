// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/keys/keymap.h"

#include <optional>

namespace voxlet {

// Where "v" sits on an ANSI keyboard (evdev KEY_V plus 8): used when no layout types "v".
inline constexpr KeyCode fallbackPasteKeyCode = 55;

struct PasteKey
{
    KeyCode code = fallbackPasteKeyCode;
    // The layout to read the chord in, when the active one types no "v"; nothing keeps
    // the active layout.
    std::optional<LayoutIndex> layout;

    bool operator==(const PasteKey&) const = default;
};

// The lowest key code whose unmodified first-level symbol is exactly "v", in the active
// layout, else in the first layout that has one (a Latin layout beside a Cyrillic or Greek
// one); the fallback when none does or there is no keymap.
PasteKey findPasteKey(const std::optional<Keymap>& keymap);

} // namespace voxlet
