// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/commands.h"
#include "companion/phone_store.h"

namespace voxlet::phone {

using namespace cloud;

namespace {

// Backs both sign-in and sign-out by rewriting the embedded store's account file: the local
// account for one, an empty array for the other. The flag also decides whether a missing store may
// be created, so signing out where there is no store fails and creates nothing. With the web
// backend chosen, openEmbeddedStore throws before anything is written.
int writeAccounts(const QStringList& arguments, bool signIn)
{
    QCommandLineParser parser;
    setUpParser(parser, signIn ? QStringLiteral("sign-in [options]") : QStringLiteral("sign-out [options]"),
                signIn ? QStringLiteral("Signs the cloud store in with the local account; Voxlet recovers at its "
                                        "next check.")
                       : QStringLiteral("Signs the cloud store out: Voxlet then shows \"Sign in to iCloud\"."));
    parse(parser, arguments, 0);

    auto store = openEmbeddedStore(parser, signIn);
    if (!store->accounts().write(signIn ? embedded::AccountFile::localAccount() : QJsonArray()))
        throw Failure(QStringLiteral("cannot write %1").arg(store->accounts().path()));
    printLine(signIn ? QStringLiteral("Signed in.") : QStringLiteral("Signed out."));
    return 0;
}

} // namespace

int signInCommand(const QStringList& arguments)
{
    return writeAccounts(arguments, true);
}

int signOutCommand(const QStringList& arguments)
{
    return writeAccounts(arguments, false);
}

} // namespace voxlet::phone
