// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/audio_file_name.h"

#include "delivery/characters.h"

namespace voxlet {

namespace {

constexpr qsizetype idCharacters = 8;
// File names hold at most 255 bytes; the date and extension take 24 of them. Eight
// characters of ordinary text stay far below this.
constexpr qsizetype maxIdBytes = 200;

bool isBidiControl(char32_t c)
{
    switch (QChar::direction(c)) {
    case QChar::DirLRE:
    case QChar::DirRLE:
    case QChar::DirLRO:
    case QChar::DirRLO:
    case QChar::DirPDF:
    case QChar::DirLRI:
    case QChar::DirRLI:
    case QChar::DirFSI:
    case QChar::DirPDI:
        return true;
    default:
        return false;
    }
}

// A bidi control would let a file manager show the name's end, its extension too, in
// another order than it has.
bool isUnsafeInFileName(char32_t c)
{
    return c == U'/' || QChar::category(c) == QChar::Other_Control || isBidiControl(c);
}

QString fileNamePart(QStringView id)
{
    QString part;
    qsizetype bytes = 0;
    for (const char32_t c : firstCharacters(id, idCharacters).toUcs4()) {
        const QString piece = isUnsafeInFileName(c) ? QStringLiteral("_") : QString::fromUcs4(&c, 1);
        bytes += piece.toUtf8().size();
        if (bytes > maxIdBytes)
            break;
        part += piece;
    }
    return part;
}

} // namespace

QString audioFileName(const QDateTime& date, const QString& id, const QTimeZone& zone)
{
    return date.toTimeZone(zone).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + QChar(u'-') + fileNamePart(id)
        + QStringLiteral(".m4a");
}

} // namespace voxlet
