// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QUrl>

namespace voxlet {

// A repository ("owner/name") or variant name that can become a path and a URL as it is:
// letters, digits, '.', '_' and '-', not starting with a '.'.
bool isSafeName(const QString& name);
bool isSafeRepository(const QString& repository);

// {hub}/{owner}/{name}/resolve/main/ggml-{variant}.bin
QUrl variantUrl(const QUrl& hub, const QString& repository, const QString& variant);

} // namespace voxlet
