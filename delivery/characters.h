// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringView>

namespace voxlet {

// The start of `text` holding at most `count` user-perceived characters (grapheme clusters):
// a flag, an emoji sequence joined by zero-width joiners or a letter with its accents counts
// as one.
QStringView firstCharacters(QStringView text, qsizetype count);

} // namespace voxlet
