// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/speech/model_recommendation.h"

#include "engine/forward/thread_pool.h"

#include <unistd.h>

namespace voxlet {

namespace {

// Turns a machine's memory and core count into a default model variant and two lists that split
// the variant table by memory need. The resources come from sysconf and the engine's core count,
// and a zero in either means unknown. The default follows fixed thresholds, while the lists depend
// on memory alone.
constexpr std::uint64_t gib = 1024ull * 1024 * 1024;

struct Variant
{
    const char* name;
    std::uint64_t peakMemory; // while transcribing, measured or scaled from measurements
};

constexpr Variant variants[] = {
    {"tiny", gib / 4},
    {"tiny.en", gib / 4},
    {"base", gib / 3},
    {"base.en", gib / 3},
    {"small", gib},
    {"small.en", gib},
    {"medium", 5 * gib / 2},
    {"medium.en", 5 * gib / 2},
    {"large-v3-turbo", 2 * gib},
    {"large-v3", 4 * gib},
};

QString defaultVariant(const MachineResources& machine)
{
    // Must come first: a zero would otherwise pass the next test as a tiny machine.
    if (machine.memoryBytes == 0 || machine.cores == 0)
        return QStringLiteral("base");
    // The weaker resource decides: 32 GiB with 6 cores passes this test and the next, then stops
    // at "small".
    if (machine.memoryBytes < 4 * gib || machine.cores < 2)
        return QStringLiteral("tiny");
    if (machine.memoryBytes < 8 * gib || machine.cores < 4)
        return QStringLiteral("base");
    if (machine.memoryBytes < 16 * gib || machine.cores < 8)
        return QStringLiteral("small");
    return QStringLiteral("large-v3-turbo");
}

} // namespace

MachineResources thisMachine()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    MachineResources machine;
    if (pages > 0 && pageSize > 0)
        machine.memoryBytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    machine.cores = engine::usableCores();
    return machine;
}

ModelRecommendation recommendModel(const MachineResources& machine)
{
    ModelRecommendation recommendation {defaultVariant(machine), {}, {}};
    for (const Variant& variant : variants) {
        // With 4 GiB the limit is 2 GiB, so "large-v3-turbo" just fits and "medium" does not.
        const bool fits = machine.memoryBytes == 0 || variant.peakMemory <= machine.memoryBytes / 2;
        (fits ? recommendation.supportedVariants : recommendation.disabledVariants)
            .append(QString::fromLatin1(variant.name));
    }
    return recommendation;
}

} // namespace voxlet
