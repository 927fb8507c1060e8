#include "text/text_ops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gleaner {
namespace {

TEST(TextPos, FindsFirstOccurrenceOneBased) {
    const struct {
        const char* needle;
        const char* haystack;
        int expected;
    } cases[] = {
        {"b", "abcb", 2}, {"abc", "abc", 1}, {"x", "abc", 0},   {"", "abc", 0},     {"a", "", 0},
        {"", "", 0},      {"B", "abc", 0},   {"cb", "abcb", 3}, {"abcd", "abc", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.needle) + " in " + c.haystack);
        EXPECT_EQ(text_pos(c.needle, c.haystack), c.expected);
    }
}

TEST(TextPos, NulBytesAreOrdinaryCharacters) {
    const std::string page("a\0b\0c", 5);
    EXPECT_EQ(text_pos(std::string("\0c", 2), page), 4);
}

// Against std::string::find over texts of few letters, common and rare
// alike, so that near misses abound; the long runs of one letter push the
// search past its budget of near misses.
TEST(TextPos, AgreesWithFindOnTextsFullOfNearMisses) {
    const std::string alphabet = "ao Q<\xC1\xEE\xFB";
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    std::vector<std::string> haystacks;
    for (int n = 0; n < 40; ++n) {
        std::string text;
        const std::size_t size = next() % 300;
        for (std::size_t i = 0; i < size; ++i) {
            text += alphabet[next() % alphabet.size()];
        }
        haystacks.push_back(text);
    }
    haystacks.push_back(std::string(20000, 'Q') + "QQQa" + std::string(50, 'Q'));
    haystacks.push_back(std::string(20000, '\xC1') + "o\xC1");
    // The needle just after the near miss that uses up the budget, wherever
    // that falls.
    for (std::size_t run = 1; run < 400; ++run) {
        haystacks.push_back(std::string(run, 'Q') + "a");
    }
    for (const std::string& haystack : haystacks) {
        std::vector<std::string> needles = {"QQQa", "\xC1o\xC1", "Qa", "aQ", "QQQQQ", "o\xC1"};
        for (int n = 0; n < 30 && !haystack.empty(); ++n) {
            const std::size_t from = next() % haystack.size();
            std::string needle = haystack.substr(from, 1 + next() % 6);
            if (n % 3 == 0) {
                needle[next() % needle.size()] = alphabet[next() % alphabet.size()];
            }
            needles.push_back(needle);
        }
        for (const std::string& needle : needles) {
            const std::size_t found = haystack.find(needle);
            const int expected = found == std::string::npos ? 0 : static_cast<int>(found) + 1;
            ASSERT_EQ(text_pos(needle, haystack), expected)
                << "needle of " << needle.size() << " in text of " << haystack.size();
        }
    }
}

TEST(TextCopy, FollowsOneBasedRules) {
    const struct {
        const char* text;
        int from;
        int count;
        const char* expected;
    } cases[] = {
        {"abcdef", 1, 3, "abc"},  {"abcdef", 0, 3, "abc"}, {"abcdef", -5, 2, "ab"},
        {"abcdef", 4, 10, "def"}, {"abcdef", 6, 1, "f"},   {"abcdef", 7, 1, ""},
        {"abcdef", 2, 0, ""},     {"abcdef", 2, -1, ""},   {"", 1, 5, ""},
        {"abcdef", 3, 4, "cdef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.from) + "," +
                     std::to_string(c.count));
        EXPECT_EQ(text_copy(c.text, c.from, c.count), c.expected);
    }
}

// Header names, schemes and hosts: ASCII letters match in either case and
// nothing else folds, whatever the length and wherever the difference lies.
TEST(SameIgnoringCase, FoldsAsciiLettersOnly) {
    const struct {
        std::string a;
        std::string b;
        bool same;
    } cases[] = {
        {"", "", true},
        {"Content-Length", "content-length", true},
        {"CONTENT-LENGTH", "Content-length", true},
        {"Set-Cookie", "Connection", false},
        {"Connection", "Connectio", false},
        {"a", "A", true},
        {"a", "b", false},
        // Bytes one bit 0x20 apart that are no letters.
        {"@", "`", false},
        {"[x", "{x", false},
        {"x[", "x{", false},
        {"1", "\x11", false},
        {"-", "\r", false},
        // Windows-1251 letters have cases too, but names are ASCII.
        {"\xC0", "\xE0", false},
        {"x\xC0", "X\xE0", false},
        // Around the eight bytes compared at a time.
        {"abcdefg", "abcdefG", true},
        {"abcdefgh", "abcdefgH", true},
        {"abcdefghi", "abcdefghI", true},
        {"abcdefghi", "abcdefgh_", false},
        {"abcdefghijklmnop", "abcdefghijklmnoP", true},
        {"abcdefghijklmnopq", "abcdefghijklmnop!", false},
        {"abcdefgh@ijklmnop", "abcdefgh`ijklmnop", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(same_ignoring_case(c.a, c.b), c.same);
        EXPECT_EQ(same_ignoring_case(c.b, c.a), c.same);
    }
}

}  // namespace
}  // namespace gleaner
