// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace voxlet {

// A model file as its publisher released it. Kept in our source so that a download is checked
// even when the hub gives no checksum of its own.
struct PinnedFile
{
    QByteArray sha1; // lower-case hexadecimal
    qint64 size = 0;
};

// By file name, "ggml-{variant}.bin".
using PinnedFiles = QHash<QString, PinnedFile>;

// The public repository of Whisper models in the ggml format.
inline const QString publishedWhisperRepository = QStringLiteral("ggerganov/whisper.cpp");

// The files published in `repository`: those of the public Whisper repository, none elsewhere
// (a mirror's files are checked against what its hub says).
PinnedFiles publishedFilesOf(const QString& repository);

} // namespace voxlet
