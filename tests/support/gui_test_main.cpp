// SPDX-License-Identifier: GPL-3.0-or-later
// Tests that need a GUI application (clipboard, windows, desktop services) on the display
// the test run gives them.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
