// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/cloud/cloud_database.h"

#include <QByteArray>
#include <optional>

namespace voxlet {

// The stored form of the recordings zone's change token: the token's bytes behind a magic
// and a version, so that data of any other shape reads as no token.
QByteArray archiveChangeToken(const cloud::ServerChangeToken& token);
std::optional<cloud::ServerChangeToken> unarchiveChangeToken(const QByteArray& archive);

} // namespace voxlet
