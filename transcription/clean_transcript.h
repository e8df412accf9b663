// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace voxlet {

// The transcript as it is delivered: bracketed annotations removed, runs of white space folded
// to one space, both ends trimmed. The same rule voxlet-transcribe prints with.
QString cleanTranscript(const QString& text);

} // namespace voxlet
