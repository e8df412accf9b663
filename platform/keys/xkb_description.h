// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/keys/keymap.h"

#include <memory>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace voxlet {

struct XkbDeleter
{
    void operator()(xkb_context* context) const;
    void operator()(xkb_keymap* keymap) const;
    void operator()(xkb_state* state) const;
};
template <typename T> using XkbPointer = std::unique_ptr<T, XkbDeleter>;

// Every key code of an xkbcommon keymap, lowest first, with what it types at its first level
// in each layout.
Keymap describeKeymap(xkb_keymap* keymap, LayoutIndex activeLayout);

} // namespace voxlet
