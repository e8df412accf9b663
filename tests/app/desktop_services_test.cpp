// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/desktop_services.h"

#include <gtest/gtest.h>

using namespace voxlet;

// Checks the session kind derived from Qt's platform name and the presence of a Wayland display.
// For xcb the display decides between x11 and x11OnWayland, while offscreen gives none even with a
// display, and so does an empty name without one.
TEST(SessionKindTest, AWaylandSessionSendsKeysTheWaylandWayEvenWhenQtRunsOnXwayland)
{
    const struct
    {
        const char* platform;
        bool waylandDisplay;
        SessionKind expected;
    } cases[] = {
        {"xcb", false, SessionKind::x11},        {"xcb", true, SessionKind::x11OnWayland},
        {"wayland", true, SessionKind::wayland}, {"wayland-egl", true, SessionKind::wayland},
        {"offscreen", true, SessionKind::none},  {"", false, SessionKind::none},
    };
    for (const auto& row : cases)
        EXPECT_EQ(sessionKind(QString::fromLatin1(row.platform), row.waylandDisplay), row.expected)
            << row.platform << " " << row.waylandDisplay;
}
