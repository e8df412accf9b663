// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "setup/step_row.h"

#include <QWidget>

class QTimer;

namespace voxlet {

// The 24 × 24 mark at the start of a step row; a turning arc while the step is working.
class StepIcon : public QWidget
{
    Q_OBJECT
public:
    static constexpr int side = 24;

    explicit StepIcon(QWidget* parent = nullptr);

    void setState(StepRow::State state);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StepRow::State m_state = StepRow::State::waiting;
    QTimer* m_spin;
    int m_angle = 0;
};

} // namespace voxlet
