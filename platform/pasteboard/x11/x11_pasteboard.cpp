// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/pasteboard/x11/x11_pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace voxlet {

namespace {

// None in a run without a GUI application, which has no clipboard to write.
QClipboard* clipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

} // namespace

void X11Pasteboard::clear()
{
    if (auto* board = clipboard())
        board->clear(QClipboard::Clipboard);
}

void X11Pasteboard::setPlainText(const QString& text)
{
    if (auto* board = clipboard())
        board->setText(text, QClipboard::Clipboard);
}

} // namespace voxlet
