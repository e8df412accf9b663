// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QPalette>

namespace voxlet {

// The setup window's tint, and the colour of a step that needs the user.
inline QColor accentColor()
{
    return QColor::fromRgbF(1.0f, 0.353f, 0.122f, 1.0f);
}

// Text that stands back from the titles: the palette's text colour, dimmed.
inline QColor secondaryColor(const QPalette& palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.55f);
    return color;
}

} // namespace voxlet
