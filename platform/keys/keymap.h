// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QStringList>
#include <QtGlobal>

namespace voxlet {

// A key code in the keymap's own numbering (X keycodes: the evdev code plus 8).
using KeyCode = quint16;
using LayoutIndex = quint32;

// What the keyboard types without any modifier, as a plain description the key search reads.
struct Keymap
{
    struct Key
    {
        KeyCode code;
        // Per layout, the text of each symbol on the key's first level; a symbol that types
        // nothing (a dead key, a modifier) is an empty string. Empty when the key has none.
        QList<QStringList> symbolsPerLayout;
    };

    LayoutIndex layoutCount = 0;
    LayoutIndex activeLayout = 0;
    QList<Key> keys;
};

} // namespace voxlet
