// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/keys/keymap.h"

#include <QByteArray>
#include <optional>

namespace voxlet {

// The keymap the Wayland compositor gives its clients' keyboards, read over a connection of
// our own to `displayName` (the session's display when empty). Without keyboard focus no
// client learns which layout is active, so the first one is taken as active. Nothing when
// there is no compositor or it offers no keyboard.
std::optional<Keymap> readWaylandKeymap(const QByteArray& displayName = {});

} // namespace voxlet
