// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/voxlet_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstring>
#include <memory>

namespace {

// Without a display there is no tray to show: status lines go to the terminal instead.
bool runsHeadless(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0)
            return true;
    }
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// "--cloud web" or "--cloud embedded"; empty when not given.
QString cloudOption(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--cloud") == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    const bool headless = runsHeadless(argc, argv);
    std::unique_ptr<QCoreApplication> application;
    if (headless)
        application = std::make_unique<QCoreApplication>(argc, argv);
    else
        application = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Voxlet"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VOXLET_VERSION));

    voxlet::VoxletApp voxlet(headless, cloudOption(argc, argv));
    return application->exec();
}
