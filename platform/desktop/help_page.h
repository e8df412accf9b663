// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>
#include <QUrl>

namespace voxlet {

// Where the program's help pages may be, most specific first: the installed data folders,
// the share folder beside an installed program, then the source tree of a development build.
QStringList helpPageFolders();

// A file URL of the first existing `name` in `folders`; an empty URL when there is none, so
// a caller never opens a dead link.
QUrl findHelpPage(const QString& name, const QStringList& folders = helpPageFolders());

} // namespace voxlet
