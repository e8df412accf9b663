// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>
#include <memory>

class QNetworkReply;

namespace voxlet {

// Aborts `reply` once its body passes `limit` bytes, so an answer far bigger than any the
// client expects is never held in memory. The flag turns true when it did.
std::shared_ptr<const bool> abortBeyond(QNetworkReply* reply, qint64 limit);

} // namespace voxlet
