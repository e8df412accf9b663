// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/speech/hub_transfer.h"

#include <QString>

namespace voxlet {

// Blocking steps after a download, for a worker thread.

// Checks a downloaded file against what the hub said: its size, and its SHA-256 when the hub
// gave one. A file that does not match is removed (the next download starts afresh) and
// SpeechError(damagedDownload) is thrown.
void verifyDownload(const QString& path, const TransferredFile& expected);

// Converts a verified ggml model file into the variant folder `<repositoryFolder>/<variant>`.
// The conversion happens in `stagingFolder` (on the same file system, outside the repository
// folder), whose leftovers from earlier runs are cleared first; the finished folder is then
// renamed into place, replacing an incomplete one of the same name. So a variant folder holding
// the three parts only ever appears complete. The ggml file is removed once converted, or when
// it turns out not to be a model (damagedDownload). Returns the variant folder.
QString installVariant(const QString& ggmlPath, const QString& repositoryFolder, const QString& stagingFolder,
                       const QString& variant);

} // namespace voxlet
