// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace voxlet {

// The transcript as it is delivered: bracketed annotations removed, runs of two or more
// white-space characters made one space (a single line break between words stays), both ends
// trimmed. The same rule voxlet-transcribe prints with.
QString cleanTranscript(const QString& text);

} // namespace voxlet
