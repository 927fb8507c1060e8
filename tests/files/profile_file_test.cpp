#include "files/profile_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "folder_names.h"
#include "support/temp_dir.h"
#include "text/cp1251.h"

namespace gleaner::profile {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Names = std::vector<std::string>;

class ProfileFile : public ::testing::Test {
  protected:
    std::string ini() const { return dir.file("WM.ini"); }

    mode_t mode_of(const std::string& path) const {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    TempDir dir;
};

// Names match without regard to case, blanks around names and values do not
// count, and the first matching section and key win.
TEST_F(ProfileFile, ReadsTheValueOfAKey) {
    const struct {
        const char* name;
        std::string file;
        const char* section;
        const char* key;
        std::string value;
    } cases[] = {
        // clang-format off
        {"plain",                  "[Options]\r\nWMR=R123\r\n",                    "Options", "WMR", "R123"},
        {"LF line ends",           "[Options]\nWMB=B1\nWMY=Y2\n",                  "Options", "WMY", "Y2"},
        {"CR line ends",           "[Options]\rWMB=B1\rWMY=Y2",                    "Options", "WMB", "B1"},
        {"no final line end",      "[Options]\r\nWMR=R9",                          "Options", "WMR", "R9"},
        {"section in other case",  "[oPTIONS]\r\nWMR=R1\r\n",                      "Options", "WMR", "R1"},
        {"key in other case",      "[Options]\r\nwmr=R1\r\n",                      "Options", "WMR", "R1"},
        {"blanks trimmed",         " [ Options ] \r\n \tWMR \t= \t R 1 \t\r\n",    "Options", "WMR", "R 1"},
        {"empty value",            "[Options]\r\nWMR=\r\n",                        "Options", "WMR", ""},
        {"blank value",            "[Options]\r\nWMR=   \r\n",                     "Options", "WMR", ""},
        {"= inside the value",     "[Options]\r\nWMR=a=b\r\n",                     "Options", "WMR", "a=b"},
        {"double quotes dropped",  "[Options]\r\nWMR=\" R1 \"\r\n",                "Options", "WMR", " R1 "},
        {"single quotes dropped",  "[Options]\r\nWMR='R1'\r\n",                    "Options", "WMR", "R1"},
        {"unpaired quote kept",    "[Options]\r\nWMR=\"R1\r\n",                    "Options", "WMR", "\"R1"},
        {"first key wins",         "[Options]\r\nWMR=1\r\nWMR=2\r\n",              "Options", "WMR", "1"},
        {"first section wins",     "[Options]\r\nWMR=1\r\n[Options]\r\nWMR=2\r\n", "Options", "WMR", "1"},
        {"key in a later section", "[Other]\r\nWMR=1\r\n[Options]\r\nWMR=2\r\n",   "Options", "WMR", "2"},
        {"other keys around",      "[Options]\r\nWMB=b\r\n;c\r\nWMR=r\r\nWMY=y\r\n", "Options", "WMR", "r"},
        {"Windows-1251 bytes",     "[Options]\r\nWMR=\xD0\x98\xFF\r\n",            "Options", "WMR", "\xD0\x98\xFF"},
        {"UTF-8 mark before it",   "\xEF\xBB\xBF[Options]\r\nWMR=R1\r\n",           "Options", "WMR", "R1"},
        // clang-format on
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        write_file(ini(), row.file);
        EXPECT_EQ(get_string(ini(), row.section, row.key, "fallback"), row.value);
    }
}

TEST_F(ProfileFile, MissingFileSectionOrKeyGivesTheFallback) {
    EXPECT_EQ(get_string(ini(), "Options", "WMR", "fallback"), "fallback");

    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        // clang-format off
        {"empty file",              ""},
        {"no such section",         "[Other]\r\nWMR=1\r\n"},
        {"no such key",             "[Options]\r\nWMB=1\r\n"},
        {"key only in next section", "[Options]\r\nWMB=1\r\n[Other]\r\nWMR=1\r\n"},
        {"key before any section",  "WMR=1\r\n[Options]\r\n"},
        {"longer key",              "[Options]\r\nWMRX=1\r\n"},
        {"commented out",           "[Options]\r\n;WMR=1\r\n"},
        {"line without =",          "[Options]\r\nWMR\r\n"},
        {"unclosed header",         "[Options\r\nWMR=1\r\n"},
        {"longer section name",     "[Options2]\r\nWMR=1\r\n"},
        // clang-format on
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        write_file(ini(), row.file);
        EXPECT_EQ(get_string(ini(), "Options", "WMR", "fallback"), "fallback");
    }
}

TEST_F(ProfileFile, FallbackLosesTrailingBlanks) {
    EXPECT_EQ(get_string(ini(), "Options", "WMR", " a b \t "), " a b");
}

// A buffer of n characters holds at most n - 1 of them.
TEST_F(ProfileFile, ReadStopsAtTheBufferLimit) {
    const std::string exact(2047, 'e');
    const std::string longer = std::string(2047, 'x') + "tail";
    write_file(ini(), "[Options]\r\nA=" + exact + "\r\nB=" + longer + "\r\n");
    EXPECT_EQ(get_string(ini(), "Options", "A", ""), exact);
    EXPECT_EQ(get_string(ini(), "Options", "B", ""), std::string(2047, 'x'));
    EXPECT_EQ(get_string(ini(), "Options", "B", "", 5), "xxxx");
    EXPECT_EQ(get_string(ini(), "Options", "B", "", 1), "");
    EXPECT_EQ(get_string(ini(), "Options", "Missing", "fallback", 4), "fal");
}

// Only the line of the key changes, or one line is added; every other byte
// of the file stays as it was.
TEST_F(ProfileFile, WriteChangesOnlyTheKeysLine) {
    const struct {
        const char* name;
        std::optional<std::string> before;
        const char* key;
        const char* value;
        std::string after;
    } cases[] = {
        {"no file", std::nullopt, "WMR", "R1", "[Options]\r\nWMR=R1\r\n"},
        {"empty file", "", "WMR", "R1", "[Options]\r\nWMR=R1\r\n"},
        {"other section only", "[Other]\nA=1\n", "WMR", "R1",
         "[Other]\nA=1\n[Options]\r\nWMR=R1\r\n"},
        {"other section without final line end", "[Other]\nA=1", "WMR", "R1",
         "[Other]\nA=1\r\n[Options]\r\nWMR=R1\r\n"},
        {"value replaced, LF kept", "[Options]\nWMR=old\nWMB=B2\n", "WMR", "new",
         "[Options]\nWMR=new\nWMB=B2\n"},
        {"value replaced, CR kept", "[Options]\rWMR=old\rWMB=B2", "WMR", "new",
         "[Options]\rWMR=new\rWMB=B2"},
        {"value replaced on the last line", "[Options]\r\nWMR=old", "WMR", "new",
         "[Options]\r\nWMR=new"},
        {"names in other case, blanks dropped", "[ oPtIoNs ]\r\n  wmr =  old  \r\n", "WMR", "R1",
         "[ oPtIoNs ]\r\nWMR=R1\r\n"},
        {"key added after the section's last line",
         "[Options]\r\nWMB=B2\r\n\r\n[Other]\r\nWMR=x\r\n", "WMR", "R1",
         "[Options]\r\nWMB=B2\r\nWMR=R1\r\n\r\n[Other]\r\nWMR=x\r\n"},
        {"key added to a section at the end without line end", "[Options]\nWMB=B2", "WMR", "R1",
         "[Options]\nWMB=B2\r\nWMR=R1\r\n"},
        {"key added to a bare header", "[Options]", "WMR", "R1", "[Options]\r\nWMR=R1\r\n"},
        {"empty value", "[Options]\r\nWMR=old\r\n", "WMR", "", "[Options]\r\nWMR=\r\n"},
        {"comments and odd lines kept",
         "; purses\r\n\r\n[Options]\r\n;WMR=commented\r\njunk line\r\nWMR=old\r\n", "WMR", "R1",
         "; purses\r\n\r\n[Options]\r\n;WMR=commented\r\njunk line\r\nWMR=R1\r\n"},
        {"UTF-8 mark kept, its section found", "\xEF\xBB\xBF[Options]\r\nWMR=old\r\n", "WMR", "R1",
         "\xEF\xBB\xBF[Options]\r\nWMR=R1\r\n"},
        {"only the first of two keys", "[Options]\r\nWMR=1\r\nWMR=2\r\n", "WMR", "R1",
         "[Options]\r\nWMR=R1\r\nWMR=2\r\n"},
        {"bytes of other lines kept",
         "\xEF\xBB\xBF; \x98\xFF\xC0\r\n[\xCF\xF0]\r\n\xE0=\xFF \r\n[Options]\r\nWMB=\x98\r\n",
         "WMR", "\xD0\xFF",
         "\xEF\xBB\xBF; \x98\xFF\xC0\r\n[\xCF\xF0]\r\n\xE0=\xFF "
         "\r\n[Options]\r\nWMB=\x98\r\nWMR=\xD0\xFF\r\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        unlink(ini().c_str());
        if (row.before) {
            write_file(ini(), *row.before);
        }
        ASSERT_TRUE(write_string(ini(), "Options", row.key, row.value));
        EXPECT_EQ(read_file(ini()), row.after);
        EXPECT_EQ(test_files::names_in(dir.path()), Names{"WM.ini"});
    }
}

TEST_F(ProfileFile, WrittenValueReadsBack) {
    const std::string value = cp1251::from_utf8("Кошелёк №1");
    ASSERT_TRUE(write_string(ini(), "Options", "WMR", value));
    ASSERT_TRUE(write_string(ini(), "Options", "WMB", ""));
    EXPECT_EQ(get_string(ini(), "Options", "WMR", ""), value);
    EXPECT_EQ(get_string(ini(), "Options", "WMB", "fallback"), "");
}

TEST_F(ProfileFile, WriteKeepsThePermissionBits) {
    write_file(ini(), "[Options]\r\nWMR=old\r\n");
    ASSERT_EQ(chmod(ini().c_str(), 0640), 0);
    ASSERT_TRUE(write_string(ini(), "Options", "WMR", "new"));
    EXPECT_EQ(mode_of(ini()), 0640u);
}

TEST_F(ProfileFile, NewFileFollowsTheUmask) {
    const mode_t old_mask = umask(027);
    const bool written = write_string(ini(), "Options", "WMR", "R1");
    umask(old_mask);
    ASSERT_TRUE(written);
    EXPECT_EQ(mode_of(ini()), 0640u);
}

// The new text goes into a new file that takes the old one's place, so a
// reader that holds the old file open still sees all of the old text.
TEST_F(ProfileFile, WriteReplacesTheFileInsteadOfRewritingIt) {
    const std::string old_text = "[Options]\r\nWMR=old\r\nWMB=B2\r\n";
    write_file(ini(), old_text);
    std::ifstream reader(ini(), std::ios::binary);
    ASSERT_TRUE(reader);

    ASSERT_TRUE(write_string(ini(), "Options", "WMR", "new"));

    const std::string seen((std::istreambuf_iterator<char>(reader)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, old_text);
    EXPECT_EQ(read_file(ini()), "[Options]\r\nWMR=new\r\nWMB=B2\r\n");
}

TEST_F(ProfileFile, WriteThroughASymbolicLinkKeepsTheLink) {
    write_file(dir.file("real.ini"), "[Options]\r\nWMR=old\r\n");
    ASSERT_EQ(symlink("real.ini", ini().c_str()), 0);
    ASSERT_TRUE(write_string(ini(), "Options", "WMR", "new"));
    struct stat st {};
    ASSERT_EQ(lstat(ini().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(dir.file("real.ini")), "[Options]\r\nWMR=new\r\n");
    EXPECT_EQ(test_files::names_in(dir.path()), (Names{"WM.ini", "real.ini"}));
}

// A file without any write permission is read-only even for a writer, such
// as root, whom the system would let through.
TEST_F(ProfileFile, ReadOnlyFileIsLeftAsItWas) {
    const std::string old_text = "[Options]\r\nWMR=old\r\n";
    for (mode_t mode : {0444, 0400, 0000, 0555}) {
        SCOPED_TRACE(mode);
        write_file(ini(), old_text);
        ASSERT_EQ(chmod(ini().c_str(), mode), 0);

        EXPECT_FALSE(write_string(ini(), "Options", "WMR", "new"));
        EXPECT_FALSE(write_string(ini(), "Options", "WMB", "added"));

        ASSERT_EQ(chmod(ini().c_str(), 0600), 0);
        EXPECT_EQ(read_file(ini()), old_text);
        EXPECT_EQ(test_files::names_in(dir.path()), Names{"WM.ini"});
        unlink(ini().c_str());
    }
}

TEST_F(ProfileFile, ReadOnlyFileCanStillBeRead) {
    write_file(ini(), "[Options]\r\nWMR=old\r\n");
    ASSERT_EQ(chmod(ini().c_str(), 0444), 0);
    EXPECT_EQ(get_string(ini(), "Options", "WMR", ""), "old");
}

TEST_F(ProfileFile, FolderThatCannotHoldTheFileFails) {
    write_file(dir.file("plain"), "");
    for (const std::string& file : {dir.file("missing/WM.ini"), dir.file("plain/WM.ini")}) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(write_string(file, "Options", "WMR", "R1"));
        EXPECT_EQ(get_string(file, "Options", "WMR", "fallback"), "fallback");
    }
    EXPECT_EQ(test_files::names_in(dir.path()), Names{"plain"});
    EXPECT_EQ(read_file(dir.file("plain")), "");
}

TEST_F(ProfileFile, FolderInPlaceOfTheFileFails) {
    ASSERT_EQ(mkdir(ini().c_str(), 0755), 0);
    EXPECT_FALSE(write_string(ini(), "Options", "WMR", "R1"));
    EXPECT_EQ(get_string(ini(), "Options", "WMR", "fallback"), "fallback");
    EXPECT_EQ(test_files::names_in(dir.path()), Names{"WM.ini"});
}

// Makes a folder take no new file for as long as it lives: by its mode for
// an ordinary user, by its immutable flag for root, whom the mode does not
// stop.
class FolderTakingNoNewFile {
  public:
    explicit FolderTakingNoNewFile(std::string folder) : folder_(std::move(folder)) {
        if (geteuid() != 0) {
            chmod(folder_.c_str(), 0555);
        } else {
            set_immutable(true);
        }
    }
    ~FolderTakingNoNewFile() {
        if (geteuid() != 0) {
            chmod(folder_.c_str(), 0755);
        } else {
            set_immutable(false);
        }
    }
    FolderTakingNoNewFile(const FolderTakingNoNewFile&) = delete;
    FolderTakingNoNewFile& operator=(const FolderTakingNoNewFile&) = delete;

    // Whether a new file is indeed refused.
    bool holds() const {
        const std::string probe = folder_ + "/.probe";
        const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            return true;
        }
        close(fd);
        unlink(probe.c_str());
        return false;
    }

  private:
    void set_immutable(bool on) const {
        const int fd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        int flags = 0;
        if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        close(fd);
    }

    std::string folder_;
};

// Where the folder takes no new file, as the program's folder of an
// installation may not, a writable settings file is rewritten where it
// stands: the values are stored all the same, and a shorter text leaves no
// tail of the old one. A file that is not there yet cannot be made.
TEST_F(ProfileFile, FolderTakingNoNewFileHasItsFileRewrittenInPlace) {
    write_file(ini(), "[Options]\r\nWMR=R1234567890\r\nWMB=B2\r\n");
    const FolderTakingNoNewFile locked(dir.path());
    if (!locked.holds()) {
        GTEST_SKIP() << "this folder cannot be made to refuse new files here";
    }

    EXPECT_TRUE(write_string(ini(), "Options", "WMR", "R1"));
    EXPECT_TRUE(write_string(ini(), "Options", "WMY", "Y3"));
    EXPECT_EQ(read_file(ini()), "[Options]\r\nWMR=R1\r\nWMB=B2\r\nWMY=Y3\r\n");

    EXPECT_FALSE(write_string(dir.file("new.ini"), "Options", "WMR", "R1"));
    EXPECT_EQ(test_files::names_in(dir.path()), Names{"WM.ini"});
}

// A file of another owner that the writer may write keeps its owner and
// group: it is rewritten where it stands instead of being replaced by a file
// of the writer's own, which would lock its owner out.
// Two copies of the program closing at once each read the file, change
// their line and write the text back. Whether the folder takes the new file
// or the file is rewritten where it stands, neither may write over the
// other's text: the rest of the file stays whole, and the key ends with one
// writer's value. The values differ in length, so that a rewrite in place
// cut to a shorter text would cut off a longer one written meanwhile.
TEST_F(ProfileFile, WritersAtTheSameTimeLeaveTheFileWhole) {
    std::string other = "[Other]\r\n";
    for (int i = 0; i < 2000; ++i) {
        other += "k" + std::to_string(i) + "=some value of the user that must stay\r\n";
    }
    for (const bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "rewritten in place" : "replaced");
        write_file(ini(), other + "[Options]\r\nWMR=R0\r\n");
        std::optional<FolderTakingNoNewFile> locked;
        if (in_place) {
            locked.emplace(dir.path());
            if (!locked->holds()) {
                continue;  // this folder cannot be made to refuse new files here
            }
        }
        const auto value_of = [](int writer, int round) {
            return writer == 0 ? std::string(1 + round % 40, 'a') : std::string(300, 'b');
        };
        pid_t writers[2];
        for (int writer = 0; writer < 2; ++writer) {
            writers[writer] = fork();
            ASSERT_GE(writers[writer], 0);
            if (writers[writer] == 0) {
                bool stored = true;
                for (int round = 0; round < 150; ++round) {
                    stored =
                        write_string(ini(), "Options", "WMR", value_of(writer, round)) && stored;
                }
                _exit(stored ? 0 : 1);
            }
        }
        for (const pid_t writer : writers) {
            int status = 0;
            ASSERT_EQ(waitpid(writer, &status, 0), writer);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
        }
        const std::string text = read_file(ini());
        ASSERT_GE(text.size(), other.size());
        EXPECT_TRUE(text.compare(0, other.size(), other) == 0) << "the other section changed";
        const std::string options = text.substr(other.size());
        EXPECT_TRUE(options == "[Options]\r\nWMR=" + value_of(0, 149) + "\r\n" ||
                    options == "[Options]\r\nWMR=" + value_of(1, 149) + "\r\n")
            << options;
    }
}

TEST_F(ProfileFile, FileOfAnotherOwnerKeepsItsOwner) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving the file to another owner takes root";
    }
    write_file(ini(), "[Options]\r\nWMR=old\r\n");
    ASSERT_EQ(chown(ini().c_str(), 65533, 65533), 0);
    ASSERT_EQ(chmod(ini().c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);

    // The write comes from a third user, in a process of its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool stored = setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
                            setresuid(65534, 65534, 65534) == 0 &&
                            write_string(ini(), "Options", "WMR", "new");
        _exit(stored ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    struct stat st {};
    ASSERT_EQ(stat(ini().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65533u);
    EXPECT_EQ(st.st_gid, 65533u);
    EXPECT_EQ(read_file(ini()), "[Options]\r\nWMR=new\r\n");
    EXPECT_EQ(test_files::names_in(dir.path()), Names{"WM.ini"});
}

// A new file in a folder with the set-group-id bit takes the folder's group;
// the settings file keeps its own, so that the folder's group cannot read
// the purse numbers afterwards.
TEST_F(ProfileFile, FileInASetGroupIdFolderKeepsItsGroup) {
    write_file(ini(), "[Options]\r\nWMR=old\r\n");
    ASSERT_EQ(chmod(ini().c_str(), 0640), 0);
    const gid_t own_group = getegid();
    const gid_t folder_group = own_group == 65532 ? 65531 : 65532;
    if (chown(dir.path().c_str(), static_cast<uid_t>(-1), folder_group) != 0) {
        GTEST_SKIP() << "giving the folder another group takes root here";
    }
    ASSERT_EQ(chmod(dir.path().c_str(), 02770), 0);

    ASSERT_TRUE(write_string(ini(), "Options", "WMR", "new"));

    struct stat st {};
    ASSERT_EQ(stat(ini().c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, own_group);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(ini()), "[Options]\r\nWMR=new\r\n");
    EXPECT_EQ(test_files::names_in(dir.path()), Names{"WM.ini"});
}

// Extended attributes, such as an access list that lets a second user in,
// stay with the file: a new file in its place would lack them.
TEST_F(ProfileFile, WriteKeepsTheFilesExtendedAttributes) {
    // An access list in the system's binary form: the owner may read and
    // write, user 65534 too, the group and others nothing.
    const auto entry = [](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        std::string bytes(8, '\0');
        std::memcpy(bytes.data(), &tag, 2);
        std::memcpy(bytes.data() + 2, &perm, 2);
        std::memcpy(bytes.data() + 4, &id, 4);
        return bytes;
    };
    const std::uint32_t version = 2;
    const std::string acl = std::string(reinterpret_cast<const char*>(&version), 4) +
                            entry(0x01, 6, UINT32_MAX) + entry(0x02, 6, 65534) +
                            entry(0x04, 0, UINT32_MAX) + entry(0x10, 6, UINT32_MAX) +
                            entry(0x20, 0, UINT32_MAX);
    const struct {
        const char* name;
        std::string value;
    } cases[] = {
        {"user.note", "keep"},
        {"system.posix_acl_access", acl},
    };
    std::string refused;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(ini(), "[Options]\r\nWMR=old\r\n");
        ASSERT_EQ(chmod(ini().c_str(), 0600), 0);
        if (setxattr(ini().c_str(), c.name, c.value.data(), c.value.size(), 0) != 0) {
            refused += std::string(" ") + c.name + ": " + std::strerror(errno) + ";";
            ASSERT_EQ(unlink(ini().c_str()), 0);
            continue;
        }
        const mode_t mode = mode_of(ini());

        ASSERT_TRUE(write_string(ini(), "Options", "WMR", "new"));

        std::string kept(c.value.size() + 16, '\0');
        const ssize_t got = getxattr(ini().c_str(), c.name, kept.data(), kept.size());
        ASSERT_GE(got, 0) << std::strerror(errno);
        kept.resize(static_cast<std::size_t>(got));
        EXPECT_EQ(kept, c.value);
        EXPECT_EQ(mode_of(ini()), mode);
        EXPECT_EQ(read_file(ini()), "[Options]\r\nWMR=new\r\n");
        EXPECT_EQ(test_files::names_in(dir.path()), Names{"WM.ini"});
        ASSERT_EQ(unlink(ini().c_str()), 0);
    }
    if (!refused.empty()) {
        GTEST_SKIP() << "this file system refused" << refused;
    }
}

// Runs body in a child process with mounts of its own, which vanish with it.
// Gives the child's exit status: 0 when body holds, 77 when such mounts
// cannot be made here, anything else when body fails.
int in_own_mounts(const std::function<bool()>& body) {
    const pid_t child = fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            _exit(77);
        }
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// A file mounted in place of the settings file, as a container shares one,
// cannot be renamed over; it is rewritten where it stands.
TEST_F(ProfileFile, FileMountedInPlaceOfTheSettingsFileIsRewrittenWhereItStands) {
    write_file(dir.file("shared.ini"), "[Options]\r\nWMR=old\r\nWMB=B2\r\n");
    write_file(ini(), "");
    const int status = in_own_mounts([&] {
        if (mount(dir.file("shared.ini").c_str(), ini().c_str(), nullptr, MS_BIND, nullptr) != 0) {
            _exit(77);
        }
        return write_string(ini(), "Options", "WMR", "new");
    });
    if (status == 77) {
        GTEST_SKIP() << "mounts of a process's own cannot be made here";
    }
    EXPECT_EQ(status, 0) << "the value was not stored";
    EXPECT_EQ(read_file(dir.file("shared.ini")), "[Options]\r\nWMR=new\r\nWMB=B2\r\n");
    EXPECT_EQ(test_files::names_in(dir.path()), (Names{"WM.ini", "shared.ini"}));
}

// On a full disk no new file can be written, but the settings file's own
// room still takes a text of about its length: a disk without room for
// another file's data, and one without room for another file at all.
TEST_F(ProfileFile, FullDiskStillTakesAValueThatFitsTheFile) {
    const std::string disk = dir.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
    const struct {
        const char* name;
        const char* options;
    } cases[] = {
        {"no room for data", "size=64k"},
        {"no room for a file", "nr_inodes=3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int status = in_own_mounts([&] {
            if (mount("tmpfs", disk.c_str(), "tmpfs", 0, c.options) != 0) {
                _exit(77);
            }
            const std::string file = disk + "/WM.ini";
            write_file(file, "[Options]\r\nWMR=R1234567890\r\nWMB=B2\r\n");
            // Fills the disk's data, or takes its last free file.
            const int filler =
                open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (filler < 0) {
                std::fprintf(stderr, "no filler: %s\n", std::strerror(errno));
                return false;
            }
            const std::string block(4096, 'x');
            bool full = true;
            if (std::string(c.options).rfind("size=", 0) == 0) {
                while (write(filler, block.data(), block.size()) > 0) {
                }
                full = errno == ENOSPC;
            } else {
                const int more =
                    open((disk + "/more").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                full = more < 0 && errno == ENOSPC;
            }
            close(filler);
            if (!full) {
                std::fprintf(stderr, "the disk did not fill up: %s\n", std::strerror(errno));
                return false;
            }
            const bool stored = write_string(file, "Options", "WMR", "R0987654321");
            const std::string text = read_file(file);
            const Names names = test_files::names_in(disk);
            const bool held = stored && text == "[Options]\r\nWMR=R0987654321\r\nWMB=B2\r\n" &&
                              names == Names{"WM.ini", "filler"};
            if (!held) {
                std::fprintf(stderr, "stored %d, text [%s], %zu files\n", stored, text.c_str(),
                             names.size());
            }
            return held;
        });
        if (status == 77) {
            GTEST_SKIP() << "mounts of a process's own cannot be made here";
        }
        EXPECT_EQ(status, 0);
    }
}

// The file size limit stands in for a full disk: the new text cannot be
// written out in full.
class ProfileFileOnFullDisk : public ProfileFile {
  protected:
    void SetUp() override {
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit_), 0);
    }
    void TearDown() override {
        setrlimit(RLIMIT_FSIZE, &old_limit_);
        signal(SIGXFSZ, old_handler_);
    }
    void limit_file_size(rlim_t bytes) {
        rlimit limit = old_limit_;
        limit.rlim_cur = bytes;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    void lift_limit() { setrlimit(RLIMIT_FSIZE, &old_limit_); }

    rlimit old_limit_{};
    void (*old_handler_)(int) = SIG_DFL;
};

TEST_F(ProfileFileOnFullDisk, FailedWriteLeavesTheFileWhole) {
    const std::string old_text = "[Options]\r\nWMR=old\r\nWMB=B2\r\nWMY=Y3\r\n";
    write_file(ini(), old_text);
    limit_file_size(old_text.size() + 10);
    const bool written = write_string(ini(), "Options", "WMR", std::string(100, 'n'));
    lift_limit();

    EXPECT_FALSE(written);
    EXPECT_EQ(read_file(ini()), old_text);
    EXPECT_EQ(test_files::names_in(dir.path()), Names{"WM.ini"});
}

TEST_F(ProfileFileOnFullDisk, FailedFirstWriteCreatesNoFile) {
    limit_file_size(4);
    const bool written = write_string(ini(), "Options", "WMR", "R1");
    lift_limit();

    EXPECT_FALSE(written);
    EXPECT_EQ(test_files::names_in(dir.path()), Names{});
}

// Rewritten where it stands, a text that cannot be written out in full
// leaves the old one, whole.
TEST_F(ProfileFileOnFullDisk, FailedRewriteInPlacePutsTheOldTextBack) {
    const std::string old_text = "[Options]\r\nWMR=old\r\nWMB=B2\r\nWMY=Y3\r\n";
    write_file(ini(), old_text);
    const FolderTakingNoNewFile locked(dir.path());
    if (!locked.holds()) {
        GTEST_SKIP() << "this folder cannot be made to refuse new files here";
    }
    limit_file_size(old_text.size() + 10);
    const bool written = write_string(ini(), "Options", "WMR", std::string(100, 'n'));
    lift_limit();

    EXPECT_FALSE(written);
    EXPECT_EQ(read_file(ini()), old_text);
}

}  // namespace
}  // namespace gleaner::profile
