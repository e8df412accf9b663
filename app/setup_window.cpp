// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/setup_window.h"

#include <QApplication>

namespace voxlet {

// Makes the setup view on demand and keeps at most one: closing it deletes it through
// WA_DeleteOnClose, the QPointer then turns null by itself, and the next open() calls the factory
// again.
SetupWindow::SetupWindow(std::function<SetupView*()> makeView, QObject* parent)
    : QObject(parent)
    , m_makeView(std::move(makeView))
{
}

SetupWindow::~SetupWindow()
{
    delete m_view;
}

void SetupWindow::open()
{
    if (!m_view) {
        m_view = m_makeView();
        m_view->setWindowTitle(QStringLiteral("Voxlet Setup"));
        m_view->setWindowIcon(QApplication::windowIcon());
        m_view->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_view->show();
    m_view->raise();
    m_view->activateWindow();
}

} // namespace voxlet
