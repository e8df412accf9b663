// SPDX-License-Identifier: GPL-3.0-or-later
// voxlet-phone: a command-line stand-in for the companion phone app, writing to the same
// cloud store as Voxlet.
#include "companion/commands.h"
#include "companion/phone_store.h"
#include "platform/cloud/cloud_error.h"
#include "platform/files/base_directories.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace voxlet;

namespace {

void printUsage(FILE* out)
{
    std::fputs("Usage: voxlet-phone [--cloud embedded|web] COMMAND [options]\n\n"
               "A stand-in for the phone app: sends recordings to Voxlet through the cloud store on this\n"
               "computer, or through the cloud service with --cloud web (signed in with Voxlet's sign-in).\n\n"
               "Commands:\n",
               out);
    for (const auto& command : phone::commands())
        std::fprintf(out, "  %-15s %s\n", qPrintable(command.name), qPrintable(command.summary));
    std::fputs("\nRun \"voxlet-phone COMMAND --help\" for a command's options.\n", out);
}

// The options every command takes may come before the command's name too
// ("voxlet-phone --cloud web send take.m4a"); they are handed on after its arguments.
qsizetype takeLeadingOptions(const QStringList& arguments, QStringList& options)
{
    qsizetype at = 1;
    while (at < arguments.size()) {
        const QString& word = arguments[at];
        if (word.startsWith(QLatin1String("--cloud=")) || word.startsWith(QLatin1String("--container="))) {
            options << word;
            at += 1;
        } else if ((word == QLatin1String("--cloud") || word == QLatin1String("--container"))
                   && at + 1 < arguments.size()) {
            options << word << arguments[at + 1];
            at += 2;
        } else {
            break;
        }
    }
    return at;
}

// A recording name or a listing that never reached its reader is no success.
int withOutputWritten(int exitCode)
{
    // The reason is known when the last write fails; an earlier failure left only the stream's mark.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "voxlet-phone: cannot write to standard output: %s\n", std::strerror(errno));
        return 1;
    }
    if (std::ferror(stdout)) {
        std::fputs("voxlet-phone: cannot write to standard output\n", stderr);
        return 1;
    }
    return exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    voxlet::ignoreRelativeBaseDirectories();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("voxlet-phone"));
    const QStringList arguments = QCoreApplication::arguments();
    QStringList leadingOptions;
    const qsizetype at = takeLeadingOptions(arguments, leadingOptions);
    const QString name = arguments.value(at);
    if (name.isEmpty() || name == QLatin1String("--help") || name == QLatin1String("-h")
        || name == QLatin1String("help")) {
        printUsage(name.isEmpty() ? stderr : stdout);
        return name.isEmpty() ? 2 : withOutputWritten(0);
    }
    for (const auto& command : phone::commands()) {
        if (command.name != name)
            continue;
        try {
            return withOutputWritten(command.run(arguments.mid(at) + leadingOptions));
        } catch (const phone::HelpShown&) {
            return withOutputWritten(0);
        } catch (const phone::Failure& failure) {
            std::fprintf(stderr, "voxlet-phone %s: %s\n", qPrintable(name), failure.what());
        } catch (const cloud::CloudError& error) {
            std::fprintf(stderr, "voxlet-phone %s: %s\n", qPrintable(name), qPrintable(error.localizedDescription()));
        }
        return 1;
    }
    std::fprintf(stderr, "voxlet-phone: unknown command \"%s\" (see voxlet-phone --help)\n", qPrintable(name));
    return 2;
}
