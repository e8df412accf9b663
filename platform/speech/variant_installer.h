// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/speech/hub_transfer.h"
#include "platform/speech/published_models.h"

#include <QString>
#include <optional>

namespace voxlet {

// Blocking steps after a download, for a worker thread.

// Checks a downloaded file against what the hub said of its size, then its content against the
// checksums known: it must match the published SHA-1 `pinned` or the hub's SHA-256, either one
// (a file the hub replaced is still vouched for by the hub). With neither known, the size is all.
// A file that does not match is removed (the next download starts afresh) and
// SpeechError(damagedDownload) is thrown.
void verifyDownload(const QString& path, const TransferredFile& expected, const std::optional<PinnedFile>& pinned);

// Converts a verified ggml model file into the variant folder `<repositoryFolder>/<variant>`.
// The conversion happens in `stagingFolder` (on the same file system, outside the repository
// folder), whose leftovers from earlier runs are cleared first; the finished folder is then
// renamed into place, replacing an incomplete one of the same name. So a variant folder holding
// the three parts only ever appears complete. The ggml file is removed once converted, or when
// it turns out not to be a model (damagedDownload). Returns the variant folder.
QString installVariant(const QString& ggmlPath, const QString& repositoryFolder, const QString& stagingFolder,
                       const QString& variant);

} // namespace voxlet
