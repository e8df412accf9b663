// SPDX-License-Identifier: GPL-3.0-or-later
#include "transcription/clean_transcript.h"

#include "engine/pipeline/transcript_text.h"

namespace voxlet {

// Passes the text through the engine's own rule as UTF-8 and back.
QString cleanTranscript(const QString& text)
{
    return QString::fromStdString(engine::cleanTranscript(text.toStdString()));
}

} // namespace voxlet
