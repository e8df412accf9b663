// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/program_options.h"

#include <QCommandLineParser>
#include <QDir>
#include <cstdio>
#include <cstdlib>

namespace voxlet {

// Turns the command line into a ProgramOptions, or ends the process when it cannot.
// parseProgramOptions declares the options, lets QCommandLineParser match them, then copies the
// results over; an optional field stays unset when its option is absent, so later code can tell
// "not given" from a value. The display check here also forces headless, because a tray needs a
// desktop session to live in.
bool hasDisplay()
{
    // A variable that is set but empty counts as absent: DISPLAY="" with no WAYLAND_DISPLAY means
    // no display.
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
    const QCommandLineOption cloud(QStringLiteral("cloud"),
                                   QStringLiteral("Where the recordings arrive: \"embedded\" (the cloud store on "
                                                  "this computer, the default) or \"web\" (the cloud service)."),
                                   QStringLiteral("backend"));
    const QCommandLineOption demoModel(
        QStringLiteral("demo-model"),
        QStringLiteral("Use the small demo model instead of downloading the real one: it knows only digits and a few "
                       "dozen short commands."));
    const QCommandLineOption modelHub(QStringLiteral("model-hub"),
                                      QStringLiteral("Download the model from <url> (https, or http on this computer) "
                                                     "instead of the built-in hub: a mirror."),
                                      QStringLiteral("url"));
    const QCommandLineOption modelRepository(QStringLiteral("model-repository"),
                                             QStringLiteral("The model repository on the hub, as owner/name."),
                                             QStringLiteral("owner/name"));
    parser.addOptions({headless, modelFolder, demoModel, modelHub, modelRepository, cloud});
    // Ends the process itself for --help, --version and an unknown option, so the code below sees
    // only a line that parsed.
    parser.process(arguments);

    ProgramOptions options;
    options.headless = parser.isSet(headless) || !hasDisplay();
    // A relative folder is resolved against the current directory now: "variant" given in /home/me
    // becomes /home/me/variant, and a later change of directory cannot move it.
    if (parser.isSet(modelFolder))
        options.modelFolder = QDir(parser.value(modelFolder)).absolutePath();
    options.demoModel = parser.isSet(demoModel);
    if (parser.isSet(modelHub))
        options.modelHub = QUrl(parser.value(modelHub));
    if (parser.isSet(modelRepository))
        options.modelRepository = parser.value(modelRepository);
    // No option-less words are accepted. A value after a plain switch ends up here too: in
    // "--headless web", "web" is a stray argument and the program exits with 2.
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "voxlet: unexpected argument \"%s\" (see voxlet --help)\n",
                     qPrintable(parser.positionalArguments().first()));
        std::exit(2);
    }
    // Without --cloud this is empty, which passes the check below and leaves the choice to the
    // cloudBackend setting.
    options.cloud = parser.value(cloud);
    if (!options.cloud.isEmpty() && options.cloud != QLatin1String("web")
        && options.cloud != QLatin1String("embedded")) {
        std::fprintf(stderr, "voxlet: --cloud takes \"embedded\" or \"web\"\n");
        std::exit(2);
    }
    return options;
}

} // namespace voxlet
