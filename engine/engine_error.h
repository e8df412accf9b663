// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>
#include <string>

namespace voxlet::engine {

// What went wrong, for callers that react differently (a missing file versus a bad one).
enum class ErrorKind
{
    io, // the file could not be opened or read
    format, // not the expected kind of file
    corrupt, // the right kind of file, but damaged or inconsistent
    unsupported, // valid, but uses something this engine does not handle
    invalidArgument,
    resourceLimit, // the input would need more memory or time than allowed
};

class Error : public std::runtime_error
{
public:
    Error(ErrorKind kind, const std::string& message)
        : std::runtime_error(message)
        , m_kind(kind)
    {
    }

    ErrorKind kind() const { return m_kind; }

private:
    ErrorKind m_kind;
};

} // namespace voxlet::engine
