// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/engine/engine_fixtures.h"

#include "engine/forward/kernels.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <zlib.h>

namespace voxlet::engine::testing {

namespace fs = std::filesystem;

// Gives engine tests their files and their choice of kernels. Fixture names resolve through
// fixturePath; readFixture and readFloats turn them into bytes or numbers, and unpackModel writes
// one out as a plain file for code that needs a path. TempFolder and KernelSetScope tie a folder
// and the process's kernel choice to a scope, so both are undone even when a test leaves early.
TempFolder::TempFolder()
{
    std::random_device random;
    m_path = fs::temp_directory_path() / ("voxlet-engine-test-" + std::to_string(random()));
    fs::create_directories(m_path);
}

TempFolder::~TempFolder()
{
    // The overload with an error code does not throw, as a destructor must not.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

KernelSetScope::KernelSetScope(const std::string& name)
{
    // Throwing keeps a test from running on a different set than it names; the destructor does not
    // run after that.
    if (!kernels::useKernelSet(name)) {
        throw std::runtime_error("this processor cannot run the kernel set " + name);
    }
}

KernelSetScope::~KernelSetScope()
{
    kernels::useKernelSet("");
}

fs::path fixturePath(const std::string& name)
{
    // Without the variable the path is relative, so the tests must then run from the folder that
    // holds tests/data.
    const char* root = std::getenv("VOXLET_TEST_DATA");
    return fs::path(root ? root : "tests/data") / "engine" / name;
}

std::vector<std::byte> readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("missing test file " + path.string());
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* begin = reinterpret_cast<const std::byte*>(bytes.data());
    return {begin, begin + bytes.size()};
}

void writeFile(const fs::path& path, const std::vector<std::byte>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::byte> readFixture(const std::string& name)
{
    const fs::path path = fixturePath(name);
    if (path.extension() != ".gz") {
        return readFile(path);
    }
    gzFile in = gzopen(path.c_str(), "rb");
    if (!in) {
        throw std::runtime_error("missing test file " + path.string());
    }
    std::vector<std::byte> bytes;
    char chunk[1 << 16];
    int n = 0;
    while ((n = gzread(in, chunk, sizeof chunk)) > 0) {
        const auto* begin = reinterpret_cast<const std::byte*>(chunk);
        // A chunk can come back short, so n bytes are added, not the whole buffer.
        bytes.insert(bytes.end(), begin, begin + n);
    }
    gzclose(in);
    return bytes;
}

std::vector<float> readFloats(const std::string& name)
{
    const std::vector<std::byte> bytes = readFile(fixturePath(name));
    // Whole floats are kept: 10 bytes give 2 values.
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

fs::path unpackModel(const std::string& name, const fs::path& folder)
{
    // stem() drops the last extension, whatever it is: "tiny.bin.gz" becomes "tiny.bin". The
    // folder must already exist.
    const fs::path path = folder / fs::path(name).stem();
    writeFile(path, readFixture(name));
    return path;
}

} // namespace voxlet::engine::testing
