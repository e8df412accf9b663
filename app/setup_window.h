// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "setup/setup_view.h"

#include <QObject>
#include <QPointer>
#include <functional>

namespace voxlet {

// The window titled "Voxlet Setup": one at a time, sized to its content. Closing it ends its
// content; opening it again starts a new one, which reads its checks afresh.
class SetupWindow : public QObject
{
    Q_OBJECT
public:
    explicit SetupWindow(std::function<SetupView*()> makeView, QObject* parent = nullptr);
    ~SetupWindow() override;

    // Shows the window, or brings the open one to the front.
    void open();
    SetupView* view() const { return m_view; }

private:
    std::function<SetupView*()> m_makeView;
    QPointer<SetupView> m_view;
};

} // namespace voxlet
