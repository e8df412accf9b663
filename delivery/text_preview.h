// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace voxlet {

// A one-line label for a delivered text: line feeds become spaces, and a text longer than
// 50 user-perceived characters keeps its first 50 followed by "…".
QString textPreview(const QString& text);

} // namespace voxlet
