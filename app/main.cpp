// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/program_options.h"
#include "app/single_instance.h"
#include "app/voxlet_app.h"
#include "platform/defaults/settings_location.h"
#include "platform/files/base_directories.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThreadPool>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int speechWorkGraceMs = 500;

} // namespace

int main(int argc, char** argv)
{
    voxlet::ignoreRelativeBaseDirectories();
    // With a display the clipboard and key events work even when the status goes to the terminal.
    std::unique_ptr<QCoreApplication> application;
    if (voxlet::hasDisplay())
        application = std::make_unique<QApplication>(argc, argv);
    else
        application = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Voxlet"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VOXLET_VERSION));

    const voxlet::ProgramOptions options = voxlet::parseProgramOptions(QCoreApplication::arguments());
    int exitCode = 0;
    {
        const QString lockFile = voxlet::settingsFolder() + QStringLiteral("/voxlet.lock");
        voxlet::SingleInstance instance(lockFile);
        const auto acquired = instance.acquire();
        if (acquired == voxlet::SingleInstance::Acquired::impossible) {
            std::fprintf(stderr, "voxlet: cannot make the lock file %s: check that its folder can be written.\n",
                         qPrintable(lockFile));
            return 1;
        }
        if (acquired == voxlet::SingleInstance::Acquired::heldByAnother) {
            // Started from a launcher, the user expects to see Voxlet: the running one comes forward.
            if (!options.headless)
                instance.activateRunning();
            std::fputs("Voxlet is already running for this user.\n", stdout);
            return 0;
        }
        // The history, the model and the cloud store live there: without it nothing would work,
        // and each part would fail on its own, later and less clearly.
        const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (!QDir().mkpath(dataHome) || !QFileInfo(dataHome).isWritable()) {
            std::fprintf(stderr, "voxlet: cannot write in the data folder %s.\n", qPrintable(dataHome));
            return 1;
        }
        voxlet::VoxletApp voxlet(options);
        instance.answerActivation([&voxlet] { voxlet.activate(); });
        exitCode = application->exec();
    }
    // Everything that keeps files is closed by now. A transcription or model load still running
    // on the thread pool cannot be stopped and keeps nothing a cut would damage (a model is
    // installed by renaming it into place); waiting for it could hold the quit for minutes.
    if (!QThreadPool::globalInstance()->waitForDone(speechWorkGraceMs)) {
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    return exitCode;
}
