// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace voxlet {

class Inbox;

// The one line that sums up the program: a problem first, else the model download's
// progress, else the status.
QString statusLine(const Inbox& inbox);

} // namespace voxlet
