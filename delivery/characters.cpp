// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/characters.h"

#include <QTextBoundaryFinder>

namespace voxlet {

// Steps through grapheme boundaries from the start and returns a view into the caller's text, so
// the result must not outlive that text.
QStringView firstCharacters(QStringView text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return text.first(end);
}

} // namespace voxlet
