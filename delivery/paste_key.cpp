// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/paste_key.h"

namespace voxlet {

namespace {

// Looks for a key whose whole symbol list is a single "v", in the active layout first, then in the
// others by index.
std::optional<KeyCode> keyTypingV(const Keymap& keymap, LayoutIndex layout)
{
    const QStringList justV {QStringLiteral("v")};
    std::optional<KeyCode> lowest;
    for (const auto& key : keymap.keys) {
        // Keys may come in any order, so the smallest code is tracked over the full list.
        if (key.symbolsPerLayout.value(layout) == justV && (!lowest || key.code < *lowest))
            lowest = key.code;
    }
    return lowest;
}

} // namespace

PasteKey findPasteKey(const std::optional<Keymap>& keymap)
{
    if (!keymap)
        return {};
    // No layout is returned here, so the paste leaves the layout alone.
    if (const auto code = keyTypingV(*keymap, keymap->activeLayout))
        return {*code, std::nullopt};
    for (LayoutIndex layout = 0; layout < keymap->layoutCount; ++layout) {
        if (layout == keymap->activeLayout)
            continue;
        if (const auto code = keyTypingV(*keymap, layout))
            return {*code, layout};
    }
    return {};
}

} // namespace voxlet
