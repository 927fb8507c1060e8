#include "text/text_ops.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace gleaner
