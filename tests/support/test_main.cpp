// SPDX-License-Identifier: GPL-3.0-or-later
// Tests run inside a Qt application so that signals, timers and coroutines work.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
