// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QStringList>

namespace voxlet::phone {

// One voxlet-phone command. `run` gets the command's name and arguments and returns the exit code.
struct Command
{
    QString name;
    QString summary;
    int (*run)(const QStringList& arguments);
};

int sendCommand(const QStringList& arguments);
int pingCommand(const QStringList& arguments);
int requestPasteCommand(const QStringList& arguments);
int listCommand(const QStringList& arguments);
int presenceCommand(const QStringList& arguments);
int deleteCommand(const QStringList& arguments);
int signInCommand(const QStringList& arguments);
int signOutCommand(const QStringList& arguments);
int faultCommand(const QStringList& arguments);

const QList<Command>& commands();

} // namespace voxlet::phone
