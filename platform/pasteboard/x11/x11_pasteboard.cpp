// SPDX-License-Identifier: GPL-3.0-or-later
#include "pasteboard/x11/x11_pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace voxlet {

void X11Pasteboard::clear()
{
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
}

void X11Pasteboard::setPlainText(const QString& text)
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

} // namespace voxlet
