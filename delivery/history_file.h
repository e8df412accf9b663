// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "delivery/history.h"

#include <QByteArray>
#include <optional>

namespace voxlet {

// The history file: a JSON array of entry objects, newest first, with sorted member names,
// pretty-printed, and dates in UTC as "2025-03-01T13:05:09Z" (whole seconds).
QByteArray encodeHistory(const QList<HistoryEntry>& entries);

// Nothing unless every entry has all four members as strings and a date in exactly that
// form; members not listed are ignored.
std::optional<QList<HistoryEntry>> decodeHistory(const QByteArray& json);

} // namespace voxlet
