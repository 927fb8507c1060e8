#include "files/purse_settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files/file_size_signal.h"
#include "folder_names.h"
#include "support/ends_in_time.h"
#include "support/lease_holder.h"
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

// Without a name for the program's file there is no folder to take, and
// the current one must not stand in for it.
TEST(ProgramDir, FailsWhenTheSystemCannotNameTheProgram) {
    TempDir dir;
    write_file(dir.file("plain"), "not a link");
    const struct {
        std::string link;
        const char* reason;
    } cases[] = {
        {dir.file("missing"), "No such file or directory"},
        {dir.file("plain"), "Invalid argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        try {
            const std::string found = program_dir(c.link);
            ADD_FAILURE() << "no failure, gave [" << found << "]";
        } catch (const Failure& failure) {
            EXPECT_EQ(std::string(failure.what()),
                      std::string("Cannot find the program's own file. ") + c.reason);
        }
    }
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

// With the program's own signal setting, a write past the file size limit
// is reported and leaves the file as it was; left to the signal, it would
// kill the program with the file half written. Run in a child, whose
// signal and limit settings end with it.
TEST_F(PurseSettings, FileSizeLimitGivesAFailureNotAKill) {
    const std::string old_text = "[Options]\r\nWMR=R1\r\n[Other]\r\n" + std::string(300, 'k') + "=v\r\n";
    write_file(ini(), old_text);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_DFL);
        take_file_size_limit_as_error();
        const rlimit limit{512, 512};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            _exit(3);
        }
        const std::string message = write_failure(ini(), {std::string(1000, 'R'), "B", "Y"});
        // Caught, not ignored: a program started from here gets the
        // system's default back.
        struct sigaction now {};
        sigaction(SIGXFSZ, nullptr, &now);
        if (now.sa_handler == SIG_IGN || now.sa_handler == SIG_DFL) {
            _exit(5);
        }
        _exit(message == "Unable to write to " + ini() ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(ini()), old_text);
    EXPECT_EQ(test_files::names_in(dir.path()), Names{"WM.ini"});
}

// A named pipe in the settings file's place, with nobody writing to it,
// reads as a missing file instead of holding up the start.
TEST_F(PurseSettings, NamedPipeWithoutAWriterReadsAsEmpty) {
    ASSERT_EQ(mkfifo(ini().c_str(), 0600), 0);
    EXPECT_TRUE(testing::ends_in_time([&] {
        const Purses purses = read_purses(ini());
        return purses.wmr.empty() && purses.wmb.empty() && purses.wmy.empty() &&
               read_captcha_base(ini()) == kDefaultCaptchaBase;
    }));
}

// A file that another program holds a lease on is read once the lease is
// given up, not taken for missing: the close would write the empty fields
// over the purses.
TEST_F(PurseSettings, FileUnderAnotherProgramsLeaseIsReadWhenTheLeaseGoes) {
    write_file(ini(), "[Options]\r\nWMR=R111\r\nWMB=B222\r\nWMY=Y333\r\n");
    testing::LeaseHolder lease(ini(), F_WRLCK);
    if (!lease.taken()) {
        GTEST_SKIP() << "the system gives no lease here";
    }
    expect_purses(read_purses(ini()), "R111", "B222", "Y333");
    EXPECT_TRUE(lease.broken());
}

TEST_F(PurseSettings, CaptchaBaseHasABuiltInDefault) {
    // Without a settings file at all.
    EXPECT_EQ(read_captcha_base(ini()), "http://capt.test");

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
