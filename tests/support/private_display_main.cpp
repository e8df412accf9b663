// SPDX-License-Identifier: GPL-3.0-or-later
// Tests that change what an X server shares between its clients (keymap, layout group,
// clipboard owner) run on an Xvfb of their own, so tests running beside them on the shared
// display see none of it. Child processes inherit the display.
#include "tests/support/private_x_server.h"

#include <QApplication>
#include <cstdio>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const voxlet::test::PrivateXServer server;
    if (server.display().isEmpty()) {
        std::fputs("Could not start Xvfb for the tests\n", stderr);
        return 1;
    }
    qputenv("DISPLAY", server.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
