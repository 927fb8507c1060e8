// Start-up of the real program's window through the Qt toolkit (offscreen):
// a fresh process that makes the application, creates TForm1 with its
// controls (FormCreate loading sites.txt) and paints it once, with 100,000
// site lines against an empty list. Then the load alone, read_site_list and
// filling the hidden list, for 1,000,000 lines against 100,000.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/form_layout.h"
#include "app/site_list_items.h"
#include "files/site_list.h"
#include "measure.h"
#include "support/process_memory.h"
#include "toolkit/jpeg_picture.h"
#include "toolkit/qt/qt_application.h"
#include "toolkit/toolkit.h"

extern char** environ;

namespace {

constexpr const char* kStartUpFlag = "--start-up-child";
constexpr const char* kLoadFlag = "--load-child";

// Writes a list of count sites, and has it on the disk before anything is
// timed: the write-back of a fresh 50 MB file would otherwise run beside
// the loads.
void write_sites(const std::string& folder, int count) {
    std::filesystem::create_directories(folder);
    const std::string file_name = folder + "/sites.txt";
    {
        std::ofstream out(file_name, std::ios::binary);
        for (int i = 0; i < count; ++i) {
            out << "http://bonus" << i % 997 << ".example.com/bonus.php;" << i << ";WMR\r\n";
        }
    }
    const int fd = ::open(file_name.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0) {
        throw std::runtime_error("cannot write " + file_name);
    }
    ::close(fd);
}

void report_to(int fd, const std::string& text) {
    (void)!::write(fd, text.data(), text.size());
}

// The start-up child: the program's own start-up as main makes it, up to
// the end of the first paint. A picture in Image1 is decoded by the box's first paint, so
// it tells that the window did paint. The child reports whether it did and
// how long it took from the making of the window, after the application
// object, to the end of that paint; then it leaves without tearing down.
[[noreturn]] void start_up_child(int argc, char** argv, int report_fd) {
    const auto app = gleaner::toolkit::make_qt_application(argc, argv);
    const auto start = std::chrono::steady_clock::now();
    gleaner::TForm1 form1(*app);
    gleaner::toolkit::Form& form = app->create_form(gleaner::form1_layout(), form1);
    const auto probe =
        gleaner::toolkit::JpegPicture::from_bytes(gleaner::bench::small_jpeg(100, 40));
    form.picture_box("Image1").set_picture(probe);
    // The quit message waits behind the messages that showing posts, so
    // the run loop shows the window, paints it once and returns.
    app->terminate();
    app->run();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report_to(report_fd,
              (probe->decode_attempted() ? "painted " : "unpainted ") + std::to_string(seconds));
    ::_exit(0);
}

// The hidden list alone, loaded the way FormCreate loads it.
class ListLoader : public gleaner::toolkit::FormEvents {
  public:
    void attach(gleaner::toolkit::Form& form) override { form_ = &form; }
    void on_create() override {
        gleaner::toolkit::ListBox& list = form_->list_box("ListBox1");
        list.assign(
            std::make_unique<gleaner::SiteListItems>(gleaner::read_site_lines("sites.txt")));
        count = list.count();
    }
    void on_close(gleaner::toolkit::CloseAction&) override {}
    void on_click(const std::string&) override {}
    void on_key_press(const std::string&, char&) override {}

    int count = 0;

  private:
    gleaner::toolkit::Form* form_ = nullptr;
};

// The load child: times creating a window that has ListBox1 alone, which is
// the load, in a fresh process as at start-up; reports seconds and items.
[[noreturn]] void load_child(int argc, char** argv, int report_fd) {
    gleaner::toolkit::FormSpec layout = gleaner::form1_layout();
    std::vector<gleaner::toolkit::ControlSpec> list_only;
    for (const gleaner::toolkit::ControlSpec& control : layout.controls) {
        if (std::strcmp(control.name, "ListBox1") == 0) {
            list_only.push_back(control);
        }
    }
    layout.controls = list_only;
    const auto app = gleaner::toolkit::make_qt_application(argc, argv);
    ListLoader loader;
    const auto start = std::chrono::steady_clock::now();
    app->create_form(layout, loader);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report_to(report_fd, std::to_string(seconds) + " " + std::to_string(loader.count));
    ::_exit(0);
}

// Runs this program as a child in folder and returns what it reported;
// seconds is the wall time from the spawn to the report.
std::string run_child(const std::string& folder, const char* flag, double& seconds) {
    int channel[2];
    if (::pipe(channel) < 0) {
        throw std::runtime_error("pipe failed");
    }
    std::filesystem::current_path(folder);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string fd_text = std::to_string(channel[1]);
    char* child_argv[] = {self.data(), const_cast<char*>(flag), fd_text.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (::posix_spawn(&child, self.c_str(), nullptr, nullptr, child_argv, environ) != 0) {
        throw std::runtime_error("cannot start the child");
    }
    ::close(channel[1]);
    std::string report;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0) {
        report.append(buffer, static_cast<std::size_t>(got));
        if (std::strcmp(flag, kStartUpFlag) == 0) {
            break;  // the paint is done; the child's exit is not start-up
        }
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return report;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc == 3 && std::strcmp(argv[1], kStartUpFlag) == 0) {
        start_up_child(argc, argv, std::atoi(argv[2]));
    }
    if (argc == 3 && std::strcmp(argv[1], kLoadFlag) == 0) {
        load_child(argc, argv, std::atoi(argv[2]));
    }
    gleaner::bench::ScratchFolder folder;
    const std::string empty = folder.path() + "/empty";
    const std::string large = folder.path() + "/100k";
    const std::string huge = folder.path() + "/1m";
    write_sites(empty, 0);
    write_sites(large, 100000);
    write_sites(huge, 1000000);

    // Start-up: each side in a fresh process, timed from the making of the
    // window to the end of its first paint, the two sides in turn. The time
    // from the spawn, which adds the process's and the toolkit's own start,
    // the same on both sides, is noted beside it. A start-up is one sample
    // of some 20 ms on a machine whose pace moves from spawn to spawn: with
    // 15 rounds the figure moved by several hundredths from run to run, with
    // 47 it holds to about one.
    bool painted = true;
    std::vector<double> with_sites;
    std::vector<double> without;
    std::vector<double> with_sites_spawned;
    std::vector<double> without_spawned;
    const auto start_up = [&painted](const std::string& where, double& spawned) {
        char word[16] = {};
        double seconds = 0;
        const std::string report = run_child(where, kStartUpFlag, spawned);
        painted = std::sscanf(report.c_str(), "%15s %lf", word, &seconds) == 2 &&
                  std::strcmp(word, "painted") == 0 && painted;
        return seconds;
    };
    for (int round = 0; round < 48; ++round) {
        double large_spawned = 0;
        double empty_spawned = 0;
        const double large_seconds = start_up(large, large_spawned);
        const double empty_seconds = start_up(empty, empty_spawned);
        if (round > 0) {  // the first round warms the file cache
            with_sites.push_back(large_seconds);
            without.push_back(empty_seconds);
            with_sites_spawned.push_back(large_spawned);
            without_spawned.push_back(empty_spawned);
        }
    }
    std::filesystem::current_path(folder.path());
    if (!painted) {
        std::printf("the window did not paint\n");
        return 1;
    }
    const double start_large = gleaner::bench::median_of(with_sites);
    const double start_empty = gleaner::bench::median_of(without);
    const double spawned_large = gleaner::bench::median_of(with_sites_spawned);
    const double spawned_empty = gleaner::bench::median_of(without_spawned);
    std::fprintf(stderr,
                 "  start-up %.1f ms with 100,000 sites, %.1f ms with none (from the spawn %.1f "
                 "and %.1f ms, ratio %.3f)\n",
                 start_large * 1e3, start_empty * 1e3, spawned_large * 1e3, spawned_empty * 1e3,
                 spawned_large / spawned_empty);
    const bool start_up_ok = gleaner::bench::report("2 start-up: 100,000 sites vs empty list",
                                                    start_large / start_empty, "<=", 1.25);

    // The load alone, each in a fresh process, so that both sizes start
    // from memory that no earlier load has left behind. Nine timed rounds a
    // side: single loads of either size vary by a third from one process
    // to the next, and with three the figure read anywhere from 7 to 13.
    bool loaded = true;
    std::vector<double> huge_times;
    std::vector<double> large_times;
    for (int round = 0; round < 10; ++round) {
        double wall = 0;
        double seconds = 0;
        int count = 0;
        std::sscanf(run_child(huge, kLoadFlag, wall).c_str(), "%lf %d", &seconds, &count);
        loaded = loaded && count == 1000000;
        if (round > 0) {
            huge_times.push_back(seconds);
        }
        std::sscanf(run_child(large, kLoadFlag, wall).c_str(), "%lf %d", &seconds, &count);
        loaded = loaded && count == 100000;
        if (round > 0) {
            large_times.push_back(seconds);
        }
    }
    std::filesystem::current_path(folder.path());
    if (!loaded) {
        std::printf("a load did not fill the list\n");
        return 1;
    }
    const double load_huge = gleaner::bench::median_of(huge_times);
    const double load_large = gleaner::bench::median_of(large_times);
    std::fprintf(stderr, "  load %.1f ms for 1,000,000 lines, %.1f ms for 100,000\n",
                 load_huge * 1e3, load_large * 1e3);
    const bool load_ok = gleaner::bench::report("2 site list load: 1,000,000 vs 100,000 lines",
                                                load_huge / load_large, "<=", 12.0);
    return start_up_ok && load_ok ? 0 : 1;
}
