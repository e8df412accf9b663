// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace voxlet::engine::testing {

// A folder under the system's temporary folder, removed with everything in it.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// tests/data/engine/<name>.
std::filesystem::path fixturePath(const std::string& name);

// The bytes of a fixture, decompressed when its name ends in ".gz".
std::vector<std::byte> readFixture(const std::string& name);

// Little-endian f32 values of a golden file.
std::vector<float> readFloats(const std::string& name);

std::vector<std::byte> readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::vector<std::byte>& bytes);

// Forces a kernel set for its lifetime (a test made once per set the processor runs, from
// kernels::runnableKernelSets()), then goes back to the set chosen at start.
class KernelSetScope
{
public:
    explicit KernelSetScope(const std::string& name);
    ~KernelSetScope();
    KernelSetScope(const KernelSetScope&) = delete;
    KernelSetScope& operator=(const KernelSetScope&) = delete;
};

// A ggml fixture written out (decompressed) under folder; returns its path.
std::filesystem::path unpackModel(const std::string& name, const std::filesystem::path& folder);

} // namespace voxlet::engine::testing
