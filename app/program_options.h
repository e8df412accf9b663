// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>
#include <optional>

namespace voxlet {

// What the command line asks of the program.
struct ProgramOptions
{
    bool headless = false;
    // A variant folder to load instead of downloading a model.
    std::optional<QString> modelFolder;
};

// Without a display there is no tray to show: status lines go to the terminal instead.
bool runsHeadless(int argc, char** argv);

// Parses the arguments (after the application object exists); on bad input prints why and
// exits with 2, and --help and --version print and exit with 0.
ProgramOptions parseProgramOptions(const QStringList& arguments);

} // namespace voxlet
