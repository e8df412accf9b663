// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/desktop_url_opener.h"

#include <QDesktopServices>

namespace voxlet {

// Hands the URL to the desktop and drops the result: failures stay silent.
void DesktopUrlOpener::openUrl(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

} // namespace voxlet
