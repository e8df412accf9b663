// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/history.h"

#include <algorithm>

namespace voxlet {

History History::load(const QString& folder)
{
    return History(folder);
}

bool History::entryExists(const QString& id) const
{
    return std::any_of(entries.begin(), entries.end(), [&](const HistoryEntry& entry) { return entry.id == id; });
}

} // namespace voxlet
