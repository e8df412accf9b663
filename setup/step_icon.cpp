// SPDX-License-Identifier: GPL-3.0-or-later
#include "setup/step_icon.h"

#include "setup/setup_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace voxlet {

namespace {

// Paints the mark of a step row and names its state for accessibility. setState stores the state
// and runs a timer only while a step is working; each timeout moves the angle on and asks for a
// repaint. paintEvent then picks one of three drawing helpers, which all work from the same
// centred circle.
constexpr double markDiameter = 20.0;

void drawSpinner(QPainter& painter, const QRectF& circle, int angle, const QColor& color)
{
    painter.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus sign makes
    // the spinner turn clockwise. At angle 30 the arc starts at -480 and spans 4320, which leaves
    // a quarter open.
    painter.drawArc(circle.adjusted(3, 3, -3, -3), -angle * 16, 270 * 16);
}

void drawDottedCircle(QPainter& painter, const QRectF& circle, const QColor& color)
{
    QPen pen(color, 2.0, Qt::DotLine, Qt::RoundCap);
    painter.setPen(pen);
    // Moved in by half the pen's width, so the dots' outer edge meets the same circle that a disc
    // fills.
    painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
}

// A filled disc with its sign cut out, so the row's fill shows through as the symbols do.
void drawSignedDisc(QPainter& painter, const QRectF& circle, StepRow::State state, const QColor& color)
{
    QPainterPath disc;
    disc.addEllipse(circle);
    QPainterPathStroker stroker;
    stroker.setWidth(2.4);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    const QPointF c = circle.center();
    QPainterPath sign;
    switch (state) {
    case StepRow::State::done:
        sign.moveTo(c + QPointF(-4.5, 0.5));
        sign.lineTo(c + QPointF(-1.2, 3.8));
        sign.lineTo(c + QPointF(4.8, -3.6));
        break;
    case StepRow::State::problem:
        sign.moveTo(c + QPointF(0, -5.0));
        sign.lineTo(c + QPointF(0, 1.2));
        sign.moveTo(c + QPointF(0, 4.6));
        // The 0.1 long line gives the stroker a segment to cap; its round ends make the dot of the
        // exclamation mark.
        sign.lineTo(c + QPointF(0, 4.7));
        break;
    // A minus sign; paintEvent comes here only for an optional step.
    default:
        sign.moveTo(c + QPointF(-4.8, 0));
        sign.lineTo(c + QPointF(4.8, 0));
        break;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(disc.subtracted(stroker.createStroke(sign)));
}

// What the mark tells someone who cannot see it.
QString stateName(StepRow::State state)
{
    switch (state) {
    case StepRow::State::done:
        return QStringLiteral("Done");
    case StepRow::State::working:
        return QStringLiteral("In progress");
    case StepRow::State::problem:
        return QStringLiteral("Needs attention");
    case StepRow::State::optional:
        return QStringLiteral("Off");
    case StepRow::State::waiting:
        return QStringLiteral("Waiting");
    }
    return {};
}

} // namespace

StepIcon::StepIcon(QWidget* parent)
    : QWidget(parent)
    , m_spin(new QTimer(this))
{
    setFixedSize(side, side);
    m_spin->setInterval(80);
    connect(m_spin, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 80 ms make one turn in 960 ms.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void StepIcon::setState(StepRow::State state)
{
    m_state = state;
    setAccessibleName(stateName(state));
    // Rows are set again with every bit of download progress: restarting the timer each time
    // would keep it from ever firing.
    if (state == StepRow::State::working) {
        if (!m_spin->isActive())
            m_spin->start();
    } else
        m_spin->stop();
    // Needed for the still marks too, as the timer asks for repaints only while it runs.
    update();
}

void StepIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // (24 - 20) / 2 leaves 2 on each side, so the circle runs from 2 to 22.
    const double inset = (side - markDiameter) / 2.0;
    const QRectF circle(inset, inset, markDiameter, markDiameter);
    // Read from the palette at each paint, so the mark follows a change of theme.
    const QColor secondary = secondaryColor(palette());
    switch (m_state) {
    case StepRow::State::done:
        drawSignedDisc(painter, circle, m_state, QColor(0x34, 0xc7, 0x59));
        break;
    case StepRow::State::working:
        drawSpinner(painter, circle, m_angle, secondary);
        break;
    case StepRow::State::problem:
        drawSignedDisc(painter, circle, m_state, accentColor());
        break;
    case StepRow::State::optional:
        drawSignedDisc(painter, circle, m_state, secondary);
        break;
    case StepRow::State::waiting:
        drawDottedCircle(painter, circle, secondary);
        break;
    }
}

} // namespace voxlet
