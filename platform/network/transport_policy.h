// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QUrl>

namespace voxlet {

// What leaves the machine goes over TLS; plain http is accepted for a loopback host only (a
// local relay or mirror, or a test's server), which never crosses the network.
bool isTlsOrLoopback(const QUrl& url);

} // namespace voxlet
