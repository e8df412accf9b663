// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keys/xkb_description.h"

#include <xkbcommon/xkbcommon.h>

namespace voxlet {

void XkbDeleter::operator()(xkb_context* context) const
{
    xkb_context_unref(context);
}

void XkbDeleter::operator()(xkb_keymap* keymap) const
{
    xkb_keymap_unref(keymap);
}

void XkbDeleter::operator()(xkb_state* state) const
{
    xkb_state_unref(state);
}

namespace {

QStringList firstLevelSymbols(xkb_keymap* keymap, xkb_keycode_t code, xkb_layout_index_t layout)
{
    const xkb_keysym_t* symbols = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, code, layout, 0, &symbols);
    QStringList texts;
    for (int i = 0; i < count; ++i) {
        char utf8[16] = {};
        // Dead keys and modifiers have no text: they write nothing and never match a letter.
        texts.append(xkb_keysym_to_utf8(symbols[i], utf8, sizeof utf8) > 0 ? QString::fromUtf8(utf8) : QString());
    }
    return texts;
}

} // namespace

Keymap describeKeymap(xkb_keymap* keymap, LayoutIndex activeLayout)
{
    Keymap description;
    description.layoutCount = xkb_keymap_num_layouts(keymap);
    description.activeLayout = activeLayout;
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= last; ++code) {
        if (xkb_keymap_num_layouts_for_key(keymap, code) == 0)
            continue;
        Keymap::Key key {KeyCode(code), {}};
        // Layouts the key does not define wrap around, as the server reads them.
        for (xkb_layout_index_t layout = 0; layout < description.layoutCount; ++layout)
            key.symbolsPerLayout.append(firstLevelSymbols(keymap, code, layout));
        description.keys.append(std::move(key));
    }
    return description;
}

} // namespace voxlet
