// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/program_options.h"

#include <QCommandLineParser>
#include <QDir>

namespace voxlet {

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

ProgramOptions parseProgramOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Turns recordings from your phone into text at the cursor, transcribed on this computer."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("No tray icon: print the status line to the terminal."));
    const QCommandLineOption modelFolder(
        QStringLiteral("model-folder"),
        QStringLiteral("Use the model variant in <folder> (made by voxlet-convert-model) instead of downloading one."),
        QStringLiteral("folder"));
    parser.addOptions({headless, modelFolder});
    parser.process(arguments);

    ProgramOptions options;
    options.headless = parser.isSet(headless) || !hasDisplay();
    if (parser.isSet(modelFolder))
        options.modelFolder = QDir(parser.value(modelFolder)).absolutePath();
    return options;
}

} // namespace voxlet
