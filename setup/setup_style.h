// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QWidget>

namespace voxlet {

// The setup window's tint, and the colour of a step that needs the user.
inline QColor accentColor()
{
    return QColor::fromRgbF(1.0f, 0.353f, 0.122f, 1.0f);
}

constexpr float secondaryOpacity = 0.55f;

// Text that stands back from the titles: the palette's text colour, dimmed.
inline QColor secondaryColor(const QPalette& palette, float opacity = secondaryOpacity)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(opacity);
    return color;
}

// Draws a widget's text (or line) in the theme's text colour at `opacity`. The opacity stays with
// the widget so that `dimAgain` can follow a change of theme.
inline void dim(QWidget* widget, float opacity = secondaryOpacity)
{
    widget->setProperty("dimmedOpacity", opacity);
    QPalette palette; // sets this one colour; the others still come from the theme
    palette.setColor(QPalette::WindowText, secondaryColor(QApplication::palette(widget), opacity));
    widget->setPalette(palette);
}

inline void dimAgain(QWidget* root)
{
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        const QVariant opacity = widget->property("dimmedOpacity");
        if (opacity.isValid())
            dim(widget, opacity.toFloat());
    }
}

} // namespace voxlet
