// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/embedded/change_token.h"

#include <QDataStream>
#include <QIODevice>

namespace voxlet::cloud::embedded {

namespace {

// Tokens are written with version 2 only; version 1, which ends after the sequence, is still read.
constexpr quint32 tokenMagic = 0x56584354; // "VXCT"
constexpr quint8 firstVersion = 1;
constexpr quint8 tokenVersion = 2;

} // namespace

ServerChangeToken encodeToken(const ChangePosition& position)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // encodeToken and decodeToken must name the same stream version: it fixes the byte layout, so
    // a stored token stays readable under a newer Qt.
    out.setVersion(QDataStream::Qt_6_0);
    out << tokenMagic << tokenVersion << position.storeId << position.owner << position.zoneName << position.sequence
        << position.changedRecord;
    return ServerChangeToken {bytes};
}

std::optional<ChangePosition> decodeToken(const ServerChangeToken& token)
{
    QDataStream in(token.bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    quint8 version = 0;
    ChangePosition position;
    in >> magic >> version;
    if (in.status() != QDataStream::Ok || magic != tokenMagic || (version != firstVersion && version != tokenVersion))
        return std::nullopt;
    in >> position.storeId >> position.owner >> position.zoneName >> position.sequence;
    // A version 1 token leaves `changedRecord` empty.
    if (version == tokenVersion)
        in >> position.changedRecord;
    // A token cut short fails the status check, and one with bytes left over fails atEnd(), so the
    // whole input has to fit the format.
    if (in.status() != QDataStream::Ok || !in.atEnd() || position.sequence < 0)
        return std::nullopt;
    return position;
}

} // namespace voxlet::cloud::embedded
