// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QUrl>

namespace voxlet {

// Telemetry leaves the machine only over TLS; plain http is accepted for a loopback host,
// which never crosses the network (a local relay, or a test's server).
bool isAcceptedReportEndpoint(const QUrl& url);

} // namespace voxlet
