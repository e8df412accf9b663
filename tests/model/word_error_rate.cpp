// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/model/word_error_rate.h"

#include <algorithm>
#include <numeric>

namespace voxlet::test {

namespace {

// Scores a transcript by splitting both texts into normalised words and counting the fewest word
// edits that turn one into the other. The count travels with the number of words said, so results
// can be summed over many clips before a rate is taken.
bool isWordCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Levenshtein distance over words, one row at a time.
std::size_t editDistance(const std::vector<std::string>& expected, const std::vector<std::string>& heard)
{
    std::vector<std::size_t> row(heard.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t {0});
    for (std::size_t i = 1; i <= expected.size(); ++i) {
        // Holds the previous row's value one column to the left, which row[j - 1] no longer has
        // once it is overwritten. For "one four" heard as "one one four" the last row ends 2 1 1
        // 1, so the distance is 1.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= heard.size(); ++j) {
            const std::size_t substitution = diagonal + (expected[i - 1] == heard[j - 1] ? 0 : 1);
            diagonal = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, substitution});
        }
    }
    return row.back();
}

} // namespace

std::vector<std::string> normalisedWords(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (isWordCharacter(lower(c))) {
            word += lower(c);
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is emptied before the next word.
            word.clear();
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

WordErrors& WordErrors::operator+=(const WordErrors& other)
{
    errors += other.errors;
    words += other.words;
    return *this;
}

double WordErrors::rate() const
{
    // Insertions count too, so the rate can exceed 1.
    return words == 0 ? 0.0 : static_cast<double>(errors) / static_cast<double>(words);
}

WordErrors wordErrors(std::string_view expected, std::string_view heard)
{
    const std::vector<std::string> said = normalisedWords(expected);
    return {editDistance(said, normalisedWords(heard)), said.size()};
}

} // namespace voxlet::test
