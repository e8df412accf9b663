// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/text_preview.h"

#include "delivery/characters.h"

namespace voxlet {

namespace {
// Cuts a copy without line feeds at 50 characters; equal sizes mean nothing was cut, so exactly 50
// get no "…".
constexpr qsizetype previewLength = 50;
}

QString textPreview(const QString& text)
{
    QString line = text;
    line.replace(QChar(u'\n'), QChar(u' '));
    const QStringView kept = firstCharacters(line, previewLength);
    if (kept.size() == line.size())
        return line;
    return kept.toString() + QChar(u'…');
}

} // namespace voxlet
