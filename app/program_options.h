// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>
#include <QUrl>
#include <optional>

namespace voxlet {

// What the command line asks of the program.
struct ProgramOptions
{
    // No tray: status lines go to the terminal. Always so without a display.
    bool headless = false;
    // A variant folder to load instead of downloading a model.
    std::optional<QString> modelFolder;
    // Another model hub (a mirror, a test hub) and repository than the built-in ones.
    std::optional<QUrl> modelHub;
    std::optional<QString> modelRepository;
    // The small trained model instead of the real one, to try the program offline.
    bool demoModel = false;
    // "web", "embedded", or empty for the cloudBackend setting.
    QString cloud;
};

// Whether a desktop session is there to show windows, hold the clipboard and take key events.
bool hasDisplay();

// Parses the arguments (after the application object exists); on bad input prints why and
// exits with 2, and --help and --version print and exit with 0.
ProgramOptions parseProgramOptions(const QStringList& arguments);

} // namespace voxlet
