#include "files/purse_settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "folder_names.h"
#include "support/temp_dir.h"
#include "support/utf8_locale.h"
#include "text/failure.h"

namespace gleaner {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Names = std::vector<std::string>;

void expect_purses(const Purses& purses, const std::string& wmr, const std::string& wmb,
                   const std::string& wmy) {
    EXPECT_EQ(purses.wmr, wmr);
    EXPECT_EQ(purses.wmb, wmb);
    EXPECT_EQ(purses.wmy, wmy);
}

// The message of the Failure that write_purses throws, empty when it throws none.
std::string write_failure(const std::string& file, const Purses& purses) {
    try {
        write_purses(file, purses);
    } catch (const Failure& failure) {
        return failure.what();
    }
    return {};
}

TEST(ProgramDir, IsTheFolderOfThisTestProgram) {
    const std::string dir = program_dir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.front(), '/');
    EXPECT_EQ(dir.back(), '/');
    struct stat st {};
    EXPECT_EQ(stat((dir + "files_tests").c_str(), &st), 0) << dir;
}

TEST(ProgramDir, DoesNotDependOnTheCurrentDirectory) {
    const std::string from_here = program_dir();
    TempDir elsewhere;
    const testing::ScopedChdir inside(elsewhere.path());
    EXPECT_EQ(program_dir(), from_here);
}

TEST(SettingsFile, LiesInTheGivenFolder) {
    EXPECT_EQ(settings_file("/opt/gleaner/"), "/opt/gleaner/WM.ini");
    EXPECT_EQ(settings_file(""), "WM.ini");
}

class PurseSettings : public ::testing::Test {
  protected:
    std::string ini() const { return dir.file("WM.ini"); }
    TempDir dir;
};

TEST_F(PurseSettings, FirstStartReadsEmptyAndCloseCreatesTheFile) {
    expect_purses(read_purses(ini()), "", "", "");
    EXPECT_EQ(test_files::names_in(dir.path()), Names{});

    write_purses(ini(), {"R111", "B222", "Y333"});
    EXPECT_EQ(read_file(ini()), "[Options]\r\nWMR=R111\r\nWMB=B222\r\nWMY=Y333\r\n");
    expect_purses(read_purses(ini()), "R111", "B222", "Y333");
    EXPECT_EQ(test_files::names_in(dir.path()), Names{"WM.ini"});
}

TEST_F(PurseSettings, FileWithOnlyWmbKeepsEverythingElse) {
    write_file(ini(),
               "; my purses\n[Other]\nWMR=not this one\n\n[options]\nWMB = B222 \nNote=keep\n");
    expect_purses(read_purses(ini()), "", "B222", "");

    write_purses(ini(), {"R1", "B2", "Y3"});
    EXPECT_EQ(read_file(ini()),
              "; my purses\n[Other]\nWMR=not this one\n\n[options]\nWMB=B2\nNote=keep\n"
              "WMR=R1\r\nWMY=Y3\r\n");
}

TEST_F(PurseSettings, EmptyPurseIsWrittenAsEmptyValue) {
    write_file(ini(), "[Options]\r\nWMR=R1\r\nWMB=B2\r\nWMY=Y3\r\n");
    write_purses(ini(), {"", "B2", ""});
    EXPECT_EQ(read_file(ini()), "[Options]\r\nWMR=\r\nWMB=B2\r\nWMY=\r\n");
    expect_purses(read_purses(ini()), "", "B2", "");
}

TEST_F(PurseSettings, ReadOnlyFileFailsNamingTheFileAndStaysAsItWas) {
    const std::string old_text = "[Options]\r\nWMR=R1\r\n";
    write_file(ini(), old_text);
    ASSERT_EQ(chmod(ini().c_str(), 0444), 0);

    EXPECT_EQ(write_failure(ini(), {"new", "B", "Y"}), "Unable to write to " + ini());
    EXPECT_EQ(read_file(ini()), old_text);
    EXPECT_EQ(test_files::names_in(dir.path()), Names{"WM.ini"});
}

TEST_F(PurseSettings, MissingFolderFailsNamingTheFile) {
    const std::string file = dir.file("gone/WM.ini");
    EXPECT_EQ(write_failure(file, {"R", "B", "Y"}), "Unable to write to " + file);
    EXPECT_EQ(test_files::names_in(dir.path()), Names{});
}

// Under a UTF-8 locale the message names a Cyrillic folder in the
// program's letters.
TEST_F(PurseSettings, CyrillicFolderIsNamedInTheProgramsLetters) {
    const testing::ScopedUtf8Locale utf8;
    ASSERT_TRUE(utf8.active());
    EXPECT_EQ(write_failure(dir.file("Папка/WM.ini"), {"R", "B", "Y"}),
              "Unable to write to " + dir.path() + "/\xCF\xE0\xEF\xEA\xE0/WM.ini");
}

// A write that fails part way (here the second key, too long for the file
// size limit) stops there: the first key is stored, the later ones are not.
TEST_F(PurseSettings, KeysAfterAFailedOneAreNotWritten) {
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit limit = old_limit;
    limit.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

    const std::string message = write_failure(ini(), {"R1", std::string(100, 'B'), "Y3"});

    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(message, "Unable to write to " + ini());
    EXPECT_EQ(read_file(ini()), "[Options]\r\nWMR=R1\r\n");
    EXPECT_EQ(test_files::names_in(dir.path()), Names{"WM.ini"});
}

TEST_F(PurseSettings, CaptchaBaseHasABuiltInDefault) {
    EXPECT_EQ(std::strlen(kDefaultCaptchaBase), 16u);
    EXPECT_EQ(read_captcha_base(ini()), kDefaultCaptchaBase);

    write_file(ini(), "[Options]\r\nWMR=R1\r\n");
    EXPECT_EQ(read_captcha_base(ini()), "http://capt.test");

    // An empty address names no service; the default stands in for it.
    write_file(ini(), "[Options]\r\nCaptchaBase=\r\n");
    EXPECT_EQ(read_captcha_base(ini()), "http://capt.test");
}

TEST_F(PurseSettings, CaptchaBaseIsReadButNeverWritten) {
    const std::string text = "[Options]\r\ncaptchabase = http://other.test:8080 \r\n";
    write_file(ini(), text);
    EXPECT_EQ(read_captcha_base(ini()), "http://other.test:8080");
    EXPECT_EQ(read_file(ini()), text);

    write_purses(ini(), {"R1", "B2", "Y3"});
    EXPECT_EQ(read_file(ini()), text + "WMR=R1\r\nWMB=B2\r\nWMY=Y3\r\n");
    EXPECT_EQ(read_captcha_base(ini()), "http://other.test:8080");
}

}  // namespace
}  // namespace gleaner
