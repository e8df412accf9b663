// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/program_options.h"
#include "app/voxlet_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <memory>

int main(int argc, char** argv)
{
    const bool headless = voxlet::runsHeadless(argc, argv);
    std::unique_ptr<QCoreApplication> application;
    if (headless)
        application = std::make_unique<QCoreApplication>(argc, argv);
    else
        application = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Voxlet"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VOXLET_VERSION));

    voxlet::ProgramOptions options = voxlet::parseProgramOptions(QCoreApplication::arguments());
    options.headless = headless;
    voxlet::VoxletApp voxlet(options);
    return application->exec();
}
