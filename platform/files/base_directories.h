// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace voxlet {

// The XDG base directories must be absolute, and a relative one is to be ignored. Qt takes one
// as it is, which would put the settings, the lock and the history under whichever folder a
// program was started from: two starts from two folders would run as two Voxlets. Called first
// thing in main, this unsets such a variable, so every part of the program (and every program
// it starts) falls back to the same default.
void ignoreRelativeBaseDirectories();

} // namespace voxlet
