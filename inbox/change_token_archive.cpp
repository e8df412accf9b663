// SPDX-License-Identifier: GPL-3.0-or-later
#include "inbox/change_token_archive.h"

#include <QDataStream>
#include <QIODevice>

namespace voxlet {

namespace {
// Wraps a change token in a magic, a version and its length-prefixed bytes, and reads it back in
// the same order. Changing that order or a field's type makes stored tokens unreadable unless the
// version changes too.
constexpr quint32 magic = 0x56584354; // "VXCT"
constexpr quint8 version = 1;
} // namespace

QByteArray archiveChangeToken(const cloud::ServerChangeToken& token)
{
    QByteArray archive;
    QDataStream out(&archive, QIODevice::WriteOnly);
    out << magic << version << token.bytes;
    return archive;
}

std::optional<cloud::ServerChangeToken> unarchiveChangeToken(const QByteArray& archive)
{
    QDataStream in(archive);
    quint32 readMagic = 0;
    quint8 readVersion = 0;
    QByteArray bytes;
    in >> readMagic >> readVersion >> bytes;
    // Leftover bytes are refused as well as a short read.
    if (in.status() != QDataStream::Ok || readMagic != magic || readVersion != version || !in.atEnd())
        return std::nullopt;
    return cloud::ServerChangeToken {bytes};
}

} // namespace voxlet
