// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::test {

// The words of a text with case and punctuation ignored: lower-case runs of letters, digits and
// apostrophes.
std::vector<std::string> normalisedWords(std::string_view text);

// Word errors (substitutions, insertions and deletions) of a transcript against what was said.
struct WordErrors
{
    std::size_t errors = 0;
    std::size_t words = 0; // in what was said

    bool exact() const { return errors == 0; }
    WordErrors& operator+=(const WordErrors& other);
    double rate() const;
};

WordErrors wordErrors(std::string_view expected, std::string_view heard);

} // namespace voxlet::test
