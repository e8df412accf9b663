// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/speech/published_models.h"

namespace voxlet {

// Supplies the expected SHA-1 and byte size of each known model file, keyed by file name, for
// checking a download. The repository name is compared exactly, case included, and any other name
// yields an empty table.
PinnedFiles publishedFilesOf(const QString& repository)
{
    if (repository != publishedWhisperRepository)
        return {};
    // The keys cover the same ten variants as the recommendation table; a variant added there
    // needs an entry here too, or its download has no pinned checksum to match.
    return {
        {QStringLiteral("ggml-tiny.bin"), {"bd577a113a864445d4c299885e0cb97d4ba92b5f", 77'691'713}},
        {QStringLiteral("ggml-tiny.en.bin"), {"c78c86eb1a8faa21b369bcd33207cc90d64ae9df", 77'704'715}},
        {QStringLiteral("ggml-base.bin"), {"465707469ff3a37a2b9b8d8f89f2f99de7299dac", 147'951'465}},
        {QStringLiteral("ggml-base.en.bin"), {"137c40403d78fd54d454da0f9bd998f78703390c", 147'964'211}},
        {QStringLiteral("ggml-small.bin"), {"55356645c2b361a969dfd0ef2c5a50d530afd8d5", 487'601'967}},
        {QStringLiteral("ggml-small.en.bin"), {"db8a495a91d927739e50b3fc1cc4c6b8f6c2d022", 487'614'201}},
        {QStringLiteral("ggml-medium.bin"), {"fd9727b6e1217c2f614f9b698455c4ffd82463b4", 1'533'763'059}},
        {QStringLiteral("ggml-medium.en.bin"), {"8c30f0e44ce9560643ebd10bbe50cd20eafd3723", 1'533'774'781}},
        {QStringLiteral("ggml-large-v3.bin"), {"ad82bf6a9043ceed055076d0fd39f5f186ff8062", 3'095'033'483}},
        {QStringLiteral("ggml-large-v3-turbo.bin"), {"4af2b29d7ec73d781377bfd1758ca957a807e941", 1'624'555'275}},
    };
}

} // namespace voxlet
