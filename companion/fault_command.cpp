// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/commands.h"
#include "companion/phone_store.h"
#include "platform/cloud/embedded/fault_switch.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

namespace voxlet::phone {

using namespace cloud;
using embedded::Fault;
using embedded::FaultSwitch;

namespace {

// Sets, shows or clears the fault that Voxlet's calls to the embedded store run into. The command
// never opens the store: it works on a control file in the store's folder, so it can run before a
// store exists. The typed words and options become JSON, Fault::fromJson turns that into a fault
// or an error text, and the accepted fault is written and printed back.
const QString description
    = QStringLiteral("Makes the store's next calls from Voxlet go wrong, to try its recovery paths:\n"
                     "  fail CODE            fail with a cloud error code (3 network unavailable, 4 network failure,\n"
                     "                       9 not authenticated, 21 change token expired, ...)\n"
                     "  partial-token-expired  zone changes report a partial failure carrying code 21\n"
                     "  hang                 calls never answer and end at their request timeout (30 s)\n"
                     "  account-status N     the account status answers N (0-4), from Voxlet's next account\n"
                     "                       check (at start, after a failed call, a sign-in or Check Again)\n"
                     "  clear                back to normal\n"
                     "  show                 print the fault in force");

// The fault the arguments describe, as the control file's JSON.
QJsonObject faultJson(const QCommandLineParser& parser, const QStringList& words)
{
    // Examples: "fail 3" gives {"fault":"fail","code":3}, and "account-status 2" gives
    // {"fault":"account-status","status":2}.
    QJsonObject json {{"fault", words.first()}};
    if (words.first() == QLatin1String("fail") || words.first() == QLatin1String("account-status")) {
        bool ok = false;
        // value(1) is an empty string when the number was left out, so toInt clears ok and the
        // case needs no check of its own.
        const int number = words.value(1).toInt(&ok);
        if (words.size() != 2 || !ok)
            throw Failure(QStringLiteral("%1 needs one number").arg(words.first()));
        json.insert(words.first() == QLatin1String("fail") ? "code" : "status", number);
    } else if (words.size() != 1) {
        // A kind not known here also gets this far; whether it is accepted is up to
        // Fault::fromJson.
        throw Failure(QStringLiteral("%1 takes no value").arg(words.first()));
    }
    if (parser.isSet("count"))
        json.insert("count", parser.value("count").toInt());
    if (parser.isSet("description"))
        json.insert("description", parser.value("description"));
    // Empty parts are dropped, so "saveZones,,fetchRecord" gives two names.
    if (parser.isSet("calls"))
        json.insert("calls", QJsonArray::fromStringList(parser.value("calls").split(',', Qt::SkipEmptyParts)));
    return json;
}

} // namespace

// Does its own parsing instead of calling parse(), because the number of words depends on the
// kind. Mistakes therefore end as a Failure, with exit code 1, where parse() exits with 2.
int faultCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    setUpParser(parser, QStringLiteral("fault KIND [VALUE] [options]"), description);
    parser.addPositionalArgument(QStringLiteral("kind"),
                                 QStringLiteral("fail, partial-token-expired, hang, "
                                                "account-status, clear or show."));
    parser.addOptions({
        {"count", "Only the next N calls (default: until cleared).", "n"},
        {"description", "The error's text (fail only).", "text"},
        {"calls",
         "Only these calls, comma-separated: accountStatus, saveZones, saveSubscription, "
         "recordZoneChanges, modifyRecords, fetchRecord.",
         "names"},
    });
    QString error;
    if (!parser.parse(arguments) || parser.positionalArguments().isEmpty()) {
        // Help is honoured even when the rest of the line is wrong or the kind is missing.
        // showHelp throws, so the Failure below is not reached then.
        if (parser.isSet(QStringLiteral("help")))
            showHelp(parser);
        // The error text is empty when parsing went well but no kind was given.
        throw Failure(parser.errorText().isEmpty() ? QStringLiteral("say which fault; see --help")
                                                   : parser.errorText());
    }
    if (parser.isSet(QStringLiteral("help")))
        showHelp(parser);
    // parse() makes this check for the other commands; here it has to be called separately.
    if (const QString problem = cloudOptionProblem(parser); !problem.isEmpty())
        throw Failure(problem);

    const QStringList words = parser.positionalArguments();
    // Throws when the web backend is chosen, so show and clear are refused there too.
    const QString folder = embeddedStoreFolder(parser);
    const QString controlFile = folder + QLatin1Char('/') + FaultSwitch::fileName();
    // show and clear are handled before faultJson, since they act on the control file and describe
    // no fault.
    if (words.first() == QLatin1String("show")) {
        const auto fault = FaultSwitch::read(controlFile);
        printLine(fault ? QString::fromUtf8(QJsonDocument(fault->toJson()).toJson(QJsonDocument::Compact))
                        : QStringLiteral("No fault."));
        return 0;
    }
    if (words.first() == QLatin1String("clear")) {
        if (!FaultSwitch::clear(controlFile))
            throw Failure(QStringLiteral("cannot remove %1").arg(controlFile));
        printLine(QStringLiteral("Fault cleared."));
        return 0;
    }
    const auto fault = Fault::fromJson(faultJson(parser, words), &error);
    if (!fault)
        throw Failure(error);
    // The folder may not exist yet when a fault is set before the first start; mkpath also
    // succeeds when it does.
    if (!QDir().mkpath(folder) || !FaultSwitch::write(controlFile, *fault))
        throw Failure(QStringLiteral("cannot write %1").arg(controlFile));
    // Prints the fault as it was understood, not the words as typed.
    printLine(QStringLiteral("Fault set: %1")
                  .arg(QString::fromUtf8(QJsonDocument(fault->toJson()).toJson(QJsonDocument::Compact))));
    return 0;
}

} // namespace voxlet::phone
