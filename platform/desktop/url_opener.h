// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QUrl>

namespace voxlet {

// Opens a web page, a local page or a folder in the user's preferred application.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;

    // Failures are ignored: nothing opens.
    virtual void openUrl(const QUrl& url) = 0;
};

} // namespace voxlet
