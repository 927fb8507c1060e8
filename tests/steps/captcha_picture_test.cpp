#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "files/system_error.h"
#include "steps/captcha_picture.h"
#include "support/ends_in_time.h"
#include "support/failure_of.h"
#include "support/lease_holder.h"
#include "support/jpeg_fixture.h"
#include "support/temp_dir.h"
#include "support/utf8_locale.h"
#include "text/failure.h"

namespace gleaner {
namespace {

using testing::channel_distance;
using testing::encode_jpeg;
using testing::failure_of;
using testing::fixture_pixel;
using testing::JpegFixture;
using testing::read_file;
using testing::ScopedChdir;
using testing::TempDir;
using testing::write_file;

std::string every_byte_value() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(255 - i);
    }
    return bytes;
}

// Caps the size of files this process writes, so that a write runs short
// as on a full disk; the signal the kernel sends at the cap is ignored.
class FileSizeCap {
  public:
    explicit FileSizeCap(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = saved_;
        capped.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeCap() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

  private:
    rlimit saved_{};
    void (*previous_handler_)(int) = SIG_DFL;
};

// ---- pic_save ----

TEST(PicSave, WritesTheBytesExactlyAsGiven) {
    TempDir dir;
    const std::string bytes = every_byte_value() + std::string(3, '\0') + "<html>";
    pic_save(bytes, dir.file("pic.jpg"));
    EXPECT_EQ(read_file(dir.file("pic.jpg")), bytes);
}

TEST(PicSave, WritesPicJpgInTheCurrentFolderByDefault) {
    TempDir dir;
    ScopedChdir in_dir(dir.path());
    pic_save("captcha bytes");
    EXPECT_EQ(read_file(dir.file("pic.jpg")), "captcha bytes");
}

// Each save rewrites the file whole: nothing of an earlier, longer picture
// is left behind, and an empty download leaves an empty file.
TEST(PicSave, ReplacesTheWholeFile) {
    const struct {
        const char* name;
        std::string first;
        std::string second;
    } cases[] = {
        {"smaller after larger", std::string(5000, 'L'), "short"},
        {"empty after larger", std::string(5000, 'L'), ""},
        {"larger after smaller", "short", std::string(5000, 'L')},
        {"the same length again", std::string(5000, 'L'), std::string(5000, 'S')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        pic_save(c.first, dir.file("pic.jpg"));
        pic_save(c.second, dir.file("pic.jpg"));
        EXPECT_EQ(read_file(dir.file("pic.jpg")), c.second);
    }
}

TEST(PicSave, EmptyBytesCreateAnEmptyFile) {
    TempDir dir;
    pic_save("", dir.file("pic.jpg"));
    ASSERT_TRUE(std::filesystem::exists(dir.file("pic.jpg")));
    EXPECT_EQ(std::filesystem::file_size(dir.file("pic.jpg")), 0u);
}

TEST(PicSave, UncreatableFileNamesTheFullPathAndTheSystemsReason) {
    TempDir dir;
    ScopedChdir in_dir(dir.path());
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(failure_of([] { pic_save("x", "missing/pic.jpg"); }),
              "Cannot create file \"" + cwd + "/missing/pic.jpg\". " + system_error_text(ENOENT));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST(PicSave, CyrillicFolderIsNamedInTheProgramsLetters) {
    TempDir dir;
    ScopedChdir in_dir(dir.path());
    const std::string cwd = std::filesystem::current_path().string();
    const gleaner::testing::ScopedUtf8Locale utf8;
    ASSERT_TRUE(utf8.active());
    EXPECT_EQ(failure_of([] { pic_save("x", "Папка/pic.jpg"); }),
              "Cannot create file \"" + cwd + "/\xCF\xE0\xEF\xEA\xE0/pic.jpg\". " +
                  system_error_text(ENOENT));
}

TEST(PicSave, ShortWriteFailsAndKeepsWhatWasWritten) {
    TempDir dir;
    const std::string bytes(1000, 'B');
    std::string message;
    {
        FileSizeCap cap(100);
        message = failure_of([&] { pic_save(bytes, dir.file("pic.jpg")); });
    }
    EXPECT_EQ(message, "Stream write error");
    EXPECT_EQ(read_file(dir.file("pic.jpg")), bytes.substr(0, 100));
}

// ---- pic_load ----

TEST(PicLoad, ReadsTheHeaderAndKeepsTheBytes) {
    TempDir dir;
    ScopedChdir in_dir(dir.path());
    pic_save(encode_jpeg({120, 60, false, true}));

    const auto picture = pic_load();
    EXPECT_EQ(picture->width(), 120);
    EXPECT_EQ(picture->height(), 60);
    EXPECT_TRUE(picture->progressive());
    EXPECT_FALSE(picture->decode_attempted());

    // The file is not needed once it is loaded.
    std::filesystem::remove(dir.file("pic.jpg"));
    EXPECT_EQ(failure_of([&] { picture->ensure_decoded(false); }), "no failure");
    EXPECT_EQ(picture->pixels().size(), 120u * 60u);
}

// The JPEG with comment segments of that many bytes in all put before its
// picture data, so that the data lies at the file's end, far from its start.
std::string jpeg_with_comments(const JpegFixture& fixture, std::size_t comment_bytes) {
    const std::string jpeg = encode_jpeg(fixture);
    std::string comments;
    while (comment_bytes > 0) {
        const std::size_t text = std::min<std::size_t>(comment_bytes, 60000);
        const std::size_t length = text + 2;
        comments += "\xFF\xFE";
        comments += static_cast<char>(length >> 8);
        comments += static_cast<char>(length & 0xFF);
        comments += std::string(text, 'c');
        comment_bytes -= text;
    }
    return jpeg.substr(0, 2) + comments + jpeg.substr(2);
}

// Worst channel difference of the whole decoded picture from the fixture; a
// row the decoder never reached is transparent and far from any colour.
int worst_distance(const toolkit::JpegPicture& picture, const JpegFixture& fixture) {
    int worst = 0;
    for (int y = 0; y < fixture.height; ++y) {
        for (int x = 0; x < fixture.width; ++x) {
            const std::uint32_t got = picture.pixels()[y * fixture.width + x];
            const int d =
                (got >> 24) != 0xFF ? 255 : channel_distance(got, fixture_pixel(fixture, x, y));
            worst = std::max(worst, d);
        }
    }
    return worst;
}

// The whole file is read, whatever its size and whatever kind of file it
// is: every row of the picture, which comes last in the file, is decoded.
TEST(PicLoad, ReadsTheWholeFile) {
    const JpegFixture fixture{40, 24};
    // Comment bytes that make a file of exactly this many bytes (one comment
    // segment adds four of its own), around the 16 KiB of the first read.
    const std::size_t plain = encode_jpeg(fixture).size();
    const auto comments_for = [plain](std::size_t file_bytes) { return file_bytes - plain - 4; };
    const struct {
        const char* name;
        std::size_t comment_bytes;
        bool through_a_pipe;
    } cases[] = {
        {"a small file", 0, false},
        {"a file one byte under 16 KiB", comments_for(16383), false},
        {"a file of 16 KiB", comments_for(16384), false},
        {"a file one byte over 16 KiB", comments_for(16385), false},
        {"a file of about 64 KiB", 65536 - 700, false},
        {"a file of some hundred KiB", 300000, false},
        {"a named pipe, which tells no size", 300000, true},
    };
    // pic_load_using reads into a buffer that held other bytes, longer than
    // some of the files and shorter than others.
    for (const bool using_room : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(using_room ? "pic_load_using" : "pic_load");
            TempDir dir;
            const std::string bytes = jpeg_with_comments(fixture, c.comment_bytes);
            if (c.comment_bytes > 0 && c.comment_bytes < 20000) {
                ASSERT_EQ(bytes.size(), c.comment_bytes + plain + 4);
            }
            std::thread writer;
            if (c.through_a_pipe) {
                ASSERT_EQ(::mkfifo(dir.file("pic.jpg").c_str(), 0600), 0);
                // The writer's end is open before the reader comes: a pipe
                // without a writer reads as empty. Opened for reading too,
                // it never waits for a reader; a reader that stops early
                // leaves the writer waiting, here for 5 s at most.
                const int fd =
                    ::open(dir.file("pic.jpg").c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
                ASSERT_GE(fd, 0);
                writer = std::thread([&, fd] {
                    for (std::size_t at = 0; at < bytes.size();) {
                        pollfd room{fd, POLLOUT, 0};
                        if (::poll(&room, 1, 5000) != 1) {
                            break;
                        }
                        const std::size_t piece = std::min<std::size_t>(1000, bytes.size() - at);
                        const ssize_t put = ::write(fd, bytes.data() + at, piece);
                        if (put < 0 && errno != EAGAIN) {
                            break;
                        }
                        at += put > 0 ? static_cast<std::size_t>(put) : 0;
                    }
                    ::close(fd);
                });
            } else {
                write_file(dir.file("pic.jpg"), bytes);
            }
            std::shared_ptr<toolkit::JpegPicture> picture;
            const std::string message = failure_of([&] {
                picture = using_room ? pic_load_using(std::string(20000, 'x'), dir.file("pic.jpg"))
                                     : pic_load(dir.file("pic.jpg"));
            });
            if (writer.joinable()) {
                writer.join();
            }
            ASSERT_EQ(message, "no failure");
            ASSERT_EQ(picture->width(), fixture.width);
            picture->ensure_decoded(false);
            ASSERT_EQ(picture->pixels().size(), static_cast<std::size_t>(40 * 24));
            EXPECT_LE(worst_distance(*picture, fixture), 8);
        }
    }
}

// A named pipe in pic.jpg's place with nobody at its other end: the save
// puts in what fits and fails for the rest, and the load reads it as empty,
// neither of them waiting for another program.
TEST(PicFile, NamedPipeHoldsUpNeitherSaveNorLoad) {
    TempDir dir;
    const std::string name = dir.file("pic.jpg");
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    EXPECT_TRUE(testing::ends_in_time([&] {
        const bool small_saved = failure_of([&] { pic_save("abc", name); }) == "no failure";
        const bool large_refused =
            failure_of([&] { pic_save(std::string(1 << 20, 'x'), name); }) == "Stream write error";
        std::shared_ptr<toolkit::JpegPicture> picture;
        const bool loaded = failure_of([&] { picture = pic_load(name); }) == "no failure";
        return small_saved && large_refused && loaded && picture->width() == 0;
    }));
}

// A picture file that another program holds a lease on is written and read
// once the lease is given up.
TEST(PicFile, FileUnderAnotherProgramsLeaseIsUsedWhenTheLeaseGoes) {
    TempDir dir;
    const std::string name = dir.file("pic.jpg");
    const std::string bytes = encode_jpeg(JpegFixture{40, 24});
    write_file(name, "old");
    {
        testing::LeaseHolder lease(name, F_RDLCK);
        if (!lease.taken()) {
            GTEST_SKIP() << "the system gives no lease here";
        }
        EXPECT_EQ(failure_of([&] { pic_save(bytes, name); }), "no failure");
        EXPECT_TRUE(lease.broken());
    }
    EXPECT_EQ(read_file(name), bytes);
    testing::LeaseHolder lease(name, F_WRLCK);
    ASSERT_TRUE(lease.taken());
    std::shared_ptr<toolkit::JpegPicture> picture;
    EXPECT_EQ(failure_of([&] { picture = pic_load(name); }), "no failure");
    EXPECT_TRUE(lease.broken());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width(), 40);
}

TEST(PicLoad, EmptyFileGivesAnEmptyPicture) {
    TempDir dir;
    pic_save("", dir.file("pic.jpg"));
    const auto picture = pic_load(dir.file("pic.jpg"));
    EXPECT_EQ(picture->width(), 0);
    EXPECT_EQ(picture->height(), 0);
    EXPECT_EQ(failure_of([&] { picture->ensure_decoded(false); }), "JPEG error #42");
}

TEST(PicLoad, FileThatCannotBeOpenedNamesTheFullPathAndTheSystemsReason) {
    TempDir dir;
    ScopedChdir in_dir(dir.path());
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(failure_of([] { pic_load(); }),
              "Cannot open file \"" + cwd + "/pic.jpg\". " + system_error_text(ENOENT));
    // A folder put in the picture's place after it was saved is no file to
    // read either.
    ASSERT_EQ(mkdir("pic.jpg", 0700), 0);
    EXPECT_EQ(failure_of([] { pic_load(); }),
              "Cannot open file \"" + cwd + "/pic.jpg\". " + system_error_text(EISDIR));
}

// The decoder is chosen by the name's extension alone, whatever the case;
// the bytes play no part in the choice.
TEST(PicLoad, ExtensionAloneChoosesTheDecoder) {
    const std::string jpeg = encode_jpeg({16, 8});
    const struct {
        const char* name;
        bool loads;
    } cases[] = {
        // clang-format off
        {"pic.jpg",         true},
        {"PIC.JPG",         true},
        {"pic.Jpeg",        true},
        {"pic.png.jpg",     true},
        {"pic.png",         false},
        {"pic.gif",         false},
        {"pic.jpg.png",     false},
        {"picjpg",          false},
        {"pic.jpe",         false},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file(c.name), jpeg);
        const std::string message = failure_of([&] { pic_load(dir.file(c.name)); });
        if (c.loads) {
            EXPECT_EQ(message, "no failure");
        } else {
            EXPECT_NE(message, "no failure");
            EXPECT_EQ(message.find("JPEG error"), std::string::npos) << message;
        }
    }
}

TEST(PicLoad, ExtensionFailureSaysWhichExtension) {
    TempDir dir;
    write_file(dir.file("pic.png"), encode_jpeg({16, 8}));
    EXPECT_EQ(failure_of([&] { pic_load(dir.file("pic.png")); }),
              "Unknown picture file extension (.png)");
}

// A dot in a folder's name is no extension of the file.
TEST(PicLoad, DotInTheFolderIsNoExtension) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("shots.jpg"));
    write_file(dir.file("shots.jpg/pic"), encode_jpeg({16, 8}));
    EXPECT_EQ(failure_of([&] { pic_load(dir.file("shots.jpg/pic")); }),
              "Unknown picture file extension ()");
}

// Whatever the service sent goes to the JPEG decoder, which rejects what
// does not start like a JPEG file.
TEST(PicLoad, NonJpegBytesFailAsJpeg) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"PNG", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)},
        {"HTML", "<html><body>Captcha service unavailable</body></html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScopedChdir in_dir(dir.path());
        pic_save(c.bytes);
        EXPECT_EQ(failure_of([] { pic_load(); }), "JPEG error #53");
        EXPECT_EQ(read_file(dir.file("pic.jpg")), c.bytes);
    }
}

}  // namespace
}  // namespace gleaner
