// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/desktop/url_opener.h"

namespace voxlet {

// Through QDesktopServices, which hands the URL to xdg-open on X11 and Wayland desktops.
class DesktopUrlOpener final : public UrlOpener
{
public:
    void openUrl(const QUrl& url) override;
};

} // namespace voxlet
