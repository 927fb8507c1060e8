#include "files/site_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files/system_error.h"
#include "support/ends_in_time.h"
#include "support/lease_holder.h"
#include "support/temp_dir.h"
#include "support/utf8_locale.h"
#include "text/cp1251.h"
#include "text/failure.h"

namespace gleaner {
namespace {

using testing::TempDir;
using testing::write_file;
using Lines = std::vector<std::string>;

using namespace std::string_literals;

// Lines end at CR, LF or CR LF; a line end at the very end adds nothing; a
// NUL ends the list.
const struct LineEndCase {
    const char* name;
    std::string text;
    Lines lines;
} kLineEndCases[] = {
    // clang-format off
    {"empty text",                "",                     {}},
    {"one line without end",      "a;1;WMR",              {"a;1;WMR"}},
    {"one line with CR LF",       "a;1;WMR\r\n",          {"a;1;WMR"}},
    {"CR LF between lines",       "a\r\nb\r\nc",          {"a", "b", "c"}},
    {"LF alone",                  "a\nb\n",               {"a", "b"}},
    {"CR alone",                  "a\rb\r",               {"a", "b"}},
    {"mixed ends",                "a\rb\nc\r\nd",         {"a", "b", "c", "d"}},
    {"LF CR gives an empty line", "a\n\rb",               {"a", "", "b"}},
    {"LF CR at the end",          "a\n\r",                {"a", ""}},
    {"empty line between sites",  "a\r\n\r\nb\r\n",       {"a", "", "b"}},
    {"two CR are two ends",       "a\r\rb",               {"a", "", "b"}},
    {"only a line end",           "\r\n",                 {""}},
    {"only two line ends",        "\n\n",                 {"", ""}},
    {"NUL ends the list",         "a\r\nb\0c\r\nd"s,      {"a", "b"}},
    {"NUL after a line end",      "a\r\n\0b"s,            {"a"}},
    {"NUL first",                 "\0a\r\n"s,             {}},
    {"blanks are kept",           " a ; 1 ;WMR \r\n",     {" a ; 1 ;WMR "}},
    {"tab is no line end",        "a\tb",                 {"a\tb"}},
    {"long line, late end",       "0123456789abcdef0123\n4567", {"0123456789abcdef0123", "4567"}},
    {"end in the eighth byte",    "0123456\r\n89abcdef\n", {"0123456", "89abcdef"}},
    {"bytes below CR are text",   "\x01\x0B\x0C\x0E\x80\x8D\x8A;\xFF", {"\x01\x0B\x0C\x0E\x80\x8D\x8A;\xFF"}},
    // clang-format on
};

Lines lines_of(const SiteLines& sites) {
    Lines lines;
    for (std::size_t i = 0; i < sites.size(); ++i) {
        lines.emplace_back(sites.line(i));
    }
    return lines;
}

TEST(SplitSiteLines, FollowsTheLineEndRules) {
    for (const auto& row : kLineEndCases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(split_site_lines(row.text), row.lines);
    }
}

// The list kept whole follows the same rules.
TEST(SiteLines, FollowsTheLineEndRules) {
    for (const auto& row : kLineEndCases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(lines_of(SiteLines(row.text)), row.lines);
    }
}

// A line is found from the mark of every 64th line: every line of a long
// list, whatever its ends, comes back whole.
TEST(SiteLines, FindsEveryLineOfALongList) {
    const char* const ends[] = {"\r\n", "\n", "\r", "\n\r", "\r\n\r\n"};
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        text += "http://site" + std::to_string(i) + std::string(i % 23, '\x98') + ";" +
                std::to_string(i) + ";WMR" + ends[i % 5];
    }
    const SiteLines sites(text);
    const Lines expected = split_site_lines(text);
    ASSERT_EQ(sites.size(), expected.size());
    EXPECT_EQ(lines_of(sites), expected);
    // Out of order too, across the marks.
    for (std::size_t i : {std::size_t{1199}, std::size_t{0}, std::size_t{64}, std::size_t{63},
                          std::size_t{640}, std::size_t{129}}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sites.line(i), expected[i]);
    }
}

// Line ends are looked for many bytes at a time: wherever a line end falls,
// a CR LF split across two of those blocks among them, the lines come out
// as they went in.
TEST(SiteLines, FindsLineEndsWhereverTheyFall) {
    for (std::size_t length = 0; length < 200; ++length) {
        const std::string first(length, 'x');
        const std::string last(length % 70, 'z');
        for (const std::string end : {"\r\n", "\n", "\r"}) {
            SCOPED_TRACE(std::to_string(length) + " " + std::to_string(end.size()));
            const std::string text = first + end + "y;1;WMR" + end + last;
            Lines expected = {first, "y;1;WMR"};
            if (!last.empty()) {
                expected.push_back(last);
            }
            EXPECT_EQ(split_site_lines(text), expected);
            EXPECT_EQ(lines_of(SiteLines(text)), expected);
        }
        SCOPED_TRACE(std::to_string(length) + " NUL");
        const std::string cut = first + '\0' + "hidden\r\n";
        const Lines expected = length == 0 ? Lines{} : Lines{first};
        EXPECT_EQ(split_site_lines(cut), expected);
        EXPECT_EQ(lines_of(SiteLines(cut)), expected);
    }
}

// Nothing is converted: a byte-order mark, 0x98 (unassigned in
// Windows-1251), 0xFF and Cyrillic letters reach the list as they stand.
TEST(SplitSiteLines, KeepsEveryByte) {
    const std::string cyrillic = cp1251::from_utf8("Сайт");
    const std::string text = "\xEF\xBB\xBFhttp://a/;1;WMR\r\n\x98\xFF;" + cyrillic + ";WMB\n";
    const Lines lines = split_site_lines(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "\xEF\xBB\xBFhttp://a/;1;WMR");
    EXPECT_EQ(lines[1], "\x98\xFF;\xD1\xE0\xE9\xF2;WMB");
}

class ReadSiteList : public ::testing::Test {
  protected:
    TempDir dir;
};

TEST_F(ReadSiteList, ReadsTheWholeFileAsBytes) {
    std::string text = "\xEF\xBB\xBFhttp://one/;1;WMR\r\n\r\nhttp://\x98\xFF/;2;WMY";
    // Longer than one read, so the pieces have to be joined.
    const std::string long_line(100000, 'x');
    text += "\n" + long_line + "\r\n";
    write_file(dir.file("sites.txt"), text);

    const Lines lines = read_site_list(dir.file("sites.txt"));
    const Lines expected = {"\xEF\xBB\xBFhttp://one/;1;WMR", "", "http://\x98\xFF/;2;WMY",
                            long_line};
    EXPECT_EQ(lines, expected);
}

TEST_F(ReadSiteList, EmptyFileGivesNoSites) {
    write_file(dir.file("sites.txt"), "");
    EXPECT_TRUE(read_site_list(dir.file("sites.txt")).empty());
}

TEST_F(ReadSiteList, MissingFileNamesItsFullPathAndTheSystemText) {
    try {
        read_site_list(dir.file("sites.txt"));
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "Cannot open file \"" + dir.file("sites.txt") + "\". No such file or directory");
    }
}

TEST_F(ReadSiteList, RelativeNameIsExpandedAgainstTheCurrentDirectory) {
    const testing::ScopedChdir inside(dir.path());
    std::string message;
    try {
        read_site_list("sites.txt");
    } catch (const Failure& failure) {
        message = failure.what();
    }
    write_file("sites.txt", "here;1;WMR\r\n");
    const Lines lines = read_site_list("sites.txt");

    EXPECT_EQ(message,
              "Cannot open file \"" + dir.file("sites.txt") + "\". No such file or directory");
    EXPECT_EQ(lines, Lines{"here;1;WMR"});
}

// Under a UTF-8 locale a Cyrillic folder is named in the message in the
// program's letters, while the file is still found by the system's bytes.
TEST_F(ReadSiteList, CyrillicFolderIsNamedInTheProgramsLetters) {
    const testing::ScopedUtf8Locale utf8;
    ASSERT_TRUE(utf8.active());
    const std::string folder = dir.file("Папка");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::string message;
    try {
        read_site_list(folder + "/sites.txt");
    } catch (const Failure& failure) {
        message = failure.what();
    }
    EXPECT_EQ(message, "Cannot open file \"" + dir.path() + "/\xCF\xE0\xEF\xEA\xE0/sites.txt\". " +
                           "No such file or directory");

    write_file(folder + "/sites.txt", "here;1;WMR\r\n");
    EXPECT_EQ(read_site_list(folder + "/sites.txt"), Lines{"here;1;WMR"});
}

TEST_F(ReadSiteList, FolderInPlaceOfTheFileFailsAsUnopenable) {
    ASSERT_EQ(mkdir(dir.file("sites.txt").c_str(), 0755), 0);
    try {
        read_site_list(dir.file("sites.txt"));
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "Cannot open file \"" + dir.file("sites.txt") + "\". Is a directory");
    }
}

// The file is read in pieces of 256 KiB, and its lines are counted piece by
// piece: a line end split between two pieces, or a NUL at the start of one,
// counts as it does in the whole text.
TEST_F(ReadSiteList, KeptListCountsLinesAcrossReadPieces) {
    constexpr std::size_t kPiece = 256 * 1024;
    const std::string before(kPiece - 1, 'x');
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"CR LF split", before + "\r\nnext;1;WMR\r\n"},
        {"LF CR split", before + "\n\rnext"},
        {"CR CR split", before + "\r\rnext"},
        {"line end as first byte of a piece", std::string(kPiece, 'y') + "\nnext"},
        {"NUL as first byte of a piece", std::string(kPiece, 'z') + "\0hidden\r\n"s},
        {"many pieces",
         [] {
             std::string text;
             for (int i = 0; text.size() < 3 * kPiece; ++i) {
                 text +=
                     std::string(static_cast<std::size_t>(i % 97), 'a') + (i % 3 ? "\r\n" : "\r");
             }
             return text;
         }()},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        write_file(dir.file("sites.txt"), row.text);
        const SiteLines sites = read_site_lines(dir.file("sites.txt"));
        EXPECT_EQ(lines_of(sites), split_site_lines(row.text));
        EXPECT_EQ(read_site_list(dir.file("sites.txt")), split_site_lines(row.text));
    }
}

// The kept list holds the file's bytes in memory that starts on a page:
// where the bytes land within a page decides how fast the kernel copies
// them in.
TEST_F(ReadSiteList, KeptListStartsOnAPage) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"a short list", "first;1;WMR\r\nsecond;2;WMB\r\n"},
        {"a list of several read pieces", std::string(600 * 1024, 'x') + "\r\nlast;3;WMY"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        write_file(dir.file("sites.txt"), row.text);
        const SiteLines sites = read_site_lines(dir.file("sites.txt"));
        ASSERT_GT(sites.size(), 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(sites.line(0).data()) % 4096, 0u);
    }
}

TEST_F(ReadSiteList, KeptListFailsAsTheListDoes) {
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    const struct {
        const char* name;
        std::string system_text;
    } cases[] = {
        {"missing", "No such file or directory"},
        {"folder", "Is a directory"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        try {
            read_site_lines(dir.file(row.name));
            ADD_FAILURE() << "no failure";
        } catch (const Failure& failure) {
            EXPECT_EQ(std::string(failure.what()),
                      "Cannot open file \"" + dir.file(row.name) + "\". " + row.system_text);
        }
    }
}

// A named pipe with nobody writing to it reads as an empty list, without
// waiting for a writer that may never come.
TEST_F(ReadSiteList, NamedPipeWithoutAWriterReadsAsEmpty) {
    const std::string name = dir.file("sites.txt");
    ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    EXPECT_TRUE(testing::ends_in_time([&] { return read_site_lines(name).size() == 0; }));
}

// A list that another program holds a lease on is read once the lease is
// given up.
TEST_F(ReadSiteList, FileUnderAnotherProgramsLeaseIsReadWhenTheLeaseGoes) {
    const std::string name = dir.file("sites.txt");
    write_file(name, "http://a.example/;1;WMR\r\n");
    testing::LeaseHolder lease(name, F_WRLCK);
    if (!lease.taken()) {
        GTEST_SKIP() << "the system gives no lease here";
    }
    EXPECT_EQ(lines_of(read_site_lines(name)), std::vector<std::string>{"http://a.example/;1;WMR"});
    EXPECT_TRUE(lease.broken());
}

// Line starts are kept in 32 bits; a file of 4 GiB (sparse here) fails
// before anything is read.
TEST_F(ReadSiteList, KeptListOf4GiBIsTooLarge) {
    const std::string name = dir.file("sites.txt");
    write_file(name, "");
    ASSERT_EQ(truncate(name.c_str(), off_t{1} << 32), 0);
    try {
        read_site_lines(name);
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_EQ(std::string(failure.what()), "Cannot open file \"" + name + "\". File too large");
    }
}

// The first two ";" separate the fields; whatever follows is the purse kind.
TEST(SitePr, SplitsAtTheFirstTwoSemicolons) {
    const struct {
        const char* line;
        const char* url;
        const char* id;
        const char* kind;
    } cases[] = {
        // clang-format off
        {"http://a.test/b.php;17;WMR",   "http://a.test/b.php", "17",  "WMR"},
        {"http://a.test/;17;WMR;extra",  "http://a.test/",      "17",  "WMR;extra"},
        {"http://a.test/;17",            "http://a.test/",      "",    "17"},
        {"http://a.test/",               "",                    "",    "http://a.test/"},
        {"",                             "",                    "",    ""},
        {";;",                           "",                    "",    ""},
        {";;;",                          "",                    "",    ";"},
        {" a ; 1 ; WMR ",                " a ",                 " 1 ", " WMR "},
        {"a;;WMY",                       "a",                   "",    "WMY"},
        {";5;WMB",                       "",                    "5",   "WMB"},
        // clang-format on
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.line);
        std::string page_text = row.line;
        std::string url = "old url";
        std::string id = "old id";
        site_pr(page_text, url, id);
        EXPECT_EQ(url, row.url);
        EXPECT_EQ(id, row.id);
        EXPECT_EQ(page_text, row.kind);
    }
}

TEST(SitePr, KeepsWindows1251Bytes) {
    std::string page_text = "http://\xF1\xE0\xE9\xF2.test/;\x98\xFF;WMR";
    std::string url;
    std::string id;
    site_pr(page_text, url, id);
    EXPECT_EQ(url, "http://\xF1\xE0\xE9\xF2.test/");
    EXPECT_EQ(id, "\x98\xFF");
    EXPECT_EQ(page_text, "WMR");
}

TEST(ListIndexError, NamesTheNumberInDecimal) {
    EXPECT_EQ(list_index_error(0), "List index out of bounds (0)");
    EXPECT_EQ(list_index_error(123), "List index out of bounds (123)");
    EXPECT_EQ(list_index_error(-1), "List index out of bounds (-1)");
}

// The system's text loses the blanks, control characters and full stops at
// its end, and nothing else.
TEST(SystemErrorText, HasNoTrailingBlanksControlsOrFullStops) {
    EXPECT_EQ(system_error_text(ENOENT), "No such file or directory");
    EXPECT_EQ(system_error_text(EACCES), "Permission denied");
    for (int error_number : {EPERM, ENOENT, EACCES, EISDIR, ENOSPC, EROFS, 99999}) {
        SCOPED_TRACE(error_number);
        const std::string text = system_error_text(error_number);
        ASSERT_FALSE(text.empty());
        const unsigned char last = static_cast<unsigned char>(text.back());
        EXPECT_GT(last, ' ');
        EXPECT_NE(last, '.');
        EXPECT_NE(last, 0x7F);
    }
    // This system's own texts end cleanly; others' carry such endings.
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"The system cannot find the file specified.\r\n",
         "The system cannot find the file specified"},
        {"Access is denied. \t\x7F...", "Access is denied"},
        {"v1.2 done", "v1.2 done"},
        {" .", ""},
        {"", ""},
        {"\xCE\xF8\xE8\xE1\xEA\xE0.", "\xCE\xF8\xE8\xE1\xEA\xE0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text_as_shown(c.text), c.shown) << c.text;
    }
}

TEST(FullFileName, ExpandsRelativeNamesOnly) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(full_file_name("sites.txt"), std::string(cwd) + "/sites.txt");
    EXPECT_EQ(full_file_name("sub/sites.txt"), std::string(cwd) + "/sub/sites.txt");
    EXPECT_EQ(full_file_name("/etc/sites.txt"), "/etc/sites.txt");
}

// A name for a message: converted from UTF-8 under a UTF-8 locale only.
TEST(FileNameText, ConvertsUnderAUtf8LocaleOnly) {
    const std::string name = "/home/Вася/WM.ini";
    EXPECT_EQ(file_name_text(name), name);
    const testing::ScopedUtf8Locale utf8;
    ASSERT_TRUE(utf8.active());
    EXPECT_EQ(file_name_text(name), "/home/\xC2\xE0\xF1\xFF/WM.ini");
    EXPECT_EQ(file_name_text("/plain/sites.txt"), "/plain/sites.txt");
}

TEST(FullFileName, RootDirectoryGetsNoDoubleSlash) {
    const testing::ScopedChdir inside("/");
    EXPECT_EQ(full_file_name("sites.txt"), "/sites.txt");
}

}  // namespace
}  // namespace gleaner
