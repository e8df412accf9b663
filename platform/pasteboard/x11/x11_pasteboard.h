// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/pasteboard/pasteboard.h"

namespace voxlet {

// The X11 CLIPBOARD selection through QClipboard. The program owns the selection and serves
// its content from the main event loop, so that loop must not block while others paste.
class X11Pasteboard final : public Pasteboard
{
public:
    void clear() override;
    void setPlainText(const QString& text) override;
    // QClipboard takes the selection before it returns.
    QCoro::Task<bool> written() override { co_return true; }
};

} // namespace voxlet
