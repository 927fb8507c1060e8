// Peak resident memory of the program after 1,000 sites through the demo
// bonus site, against right after its start-up. "The program" is a process
// of its own that runs the real window TForm1 through the Qt toolkit
// (offscreen) with its real session; it types each captcha's code, which the
// demo site (another process) tells it, and presses Button1 as a user would.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/form_layout.h"
#include "demo_server.h"
#include "measure.h"
#include "support/process_memory.h"
#include "text/cp1251.h"
#include "toolkit/qt/qt_application.h"
#include "toolkit/toolkit.h"

extern char** environ;

namespace {

constexpr int kSites = 1000;
constexpr const char* kProgramFlag = "--program";

// Messages on the pipes: a length, then the bytes.
void send_text(int fd, const std::string& text) {
    const std::uint32_t size = static_cast<std::uint32_t>(text.size());
    if (::write(fd, &size, sizeof size) != sizeof size ||
        ::write(fd, text.data(), size) != static_cast<ssize_t>(size)) {
        throw std::runtime_error("pipe write failed");
    }
}

bool receive_text(int fd, std::string& text) {
    std::uint32_t size = 0;
    char* at = reinterpret_cast<char*>(&size);
    for (std::size_t left = sizeof size; left > 0;) {
        const ssize_t got = ::read(fd, at, left);
        if (got <= 0) {
            return false;
        }
        at += got;
        left -= static_cast<std::size_t>(got);
    }
    text.assign(size, '\0');
    for (std::size_t done = 0; done < size;) {
        const ssize_t got = ::read(fd, text.data() + done, size - done);
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The demo site's process: sends the site list and the WM.ini, then answers
// each session id with its code until the asking side closes.
[[noreturn]] void run_demo_site(int to_bench, int from_program, int to_program) {
    int code = 0;
    try {
        gleaner::demo::DemoServer server;
        server.start();
        std::string sites;
        for (int i = 0; i <= kSites; ++i) {
            const auto& site = server.sites()[static_cast<std::size_t>(i) % server.sites().size()];
            sites += server.site_line(site.name) + "\r\n";
        }
        send_text(to_bench, sites);
        send_text(to_bench, server.wm_ini());
        std::string sid;
        while (receive_text(from_program, sid)) {
            send_text(to_program, server.code_for_sid(sid).value_or(""));
        }
        server.stop();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "demo site: %s\n", failure.what());
        code = 1;
    }
    ::_exit(code);
}

// The log lines that are one of the claim step's four outcomes.
int outcome_lines(const std::string& log) {
    const std::string outcomes[] = {
        gleaner::cp1251::from_utf8("Бонус выплачен"),
        gleaner::cp1251::from_utf8("Вы уже получали сегодня бонус"),
        gleaner::cp1251::from_utf8("На сегодня бонусы закончились"),
        gleaner::cp1251::from_utf8("Ошибка! Хотя может и выплачен"),
    };
    int count = 0;
    std::size_t start = 0;
    while (start <= log.size()) {
        std::size_t end = log.find("\r\n", start);
        if (end == std::string::npos) {
            end = log.size();
        }
        const std::string line = log.substr(start, end - start);
        for (const std::string& outcome : outcomes) {
            count += line == outcome ? 1 : 0;
        }
        start = end + 2;
    }
    return count;
}

// The program's process: start-up up to the first paint, then the sites.
int run_program(int argc, char** argv, int to_demo, int from_demo, int report) {
    const auto app = gleaner::toolkit::make_qt_application(argc, argv);
    gleaner::TForm1 form1(*app);
    gleaner::toolkit::Form& form = app->create_form(gleaner::form1_layout(), form1);
    // The quit message waits behind what showing posts: the run loop shows
    // and paints the window once and returns.
    app->terminate();
    app->run();
    const std::size_t after_start = gleaner::bench::peak_resident_bytes();

    form.click("Button1");  // "Старт": the first site's captcha
    std::string code;
    for (int i = 0; i < kSites; ++i) {
        send_text(to_demo, form1.run_state().Sid);
        if (!receive_text(from_demo, code)) {
            throw std::runtime_error("the demo site went away");
        }
        form.edit("Edit1").set_text(code);
        form.click("Button1");
    }
    app->process_messages();
    const std::size_t after_sites = gleaner::bench::peak_resident_bytes();
    send_text(report, std::to_string(after_start) + " " + std::to_string(after_sites) + " " +
                          std::to_string(form1.run_state().SiteIndex) + " " +
                          std::to_string(outcome_lines(form.memo("Memo1").text())));
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc == 5 && std::strcmp(argv[1], kProgramFlag) == 0) {
        return run_program(argc, argv, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    }
    // The demo site's process is made first, while this one has no threads.
    int to_bench[2];
    int to_demo[2];
    int to_program[2];
    int report[2];
    if (::pipe(to_bench) < 0 || ::pipe(to_demo) < 0 || ::pipe(to_program) < 0 ||
        ::pipe(report) < 0) {
        std::printf("pipe failed\n");
        return 1;
    }
    const pid_t demo = ::fork();
    if (demo == 0) {
        ::close(to_bench[0]);
        ::close(to_demo[1]);
        ::close(to_program[0]);
        ::close(report[0]);
        ::close(report[1]);
        run_demo_site(to_bench[1], to_demo[0], to_program[1]);
    }
    ::close(to_bench[1]);
    ::close(to_demo[0]);
    ::close(to_program[1]);

    gleaner::bench::ScratchFolder folder;
    std::string sites;
    std::string ini;
    if (!receive_text(to_bench[0], sites) || !receive_text(to_bench[0], ini)) {
        std::printf("the demo site did not start\n");
        return 1;
    }
    // The program's folder holds WM.ini, so the program runs from a copy
    // of this file in the scratch folder.
    const std::string program = folder.path() + "/gleaner-memory";
    std::filesystem::copy_file("/proc/self/exe", program);
    std::ofstream(folder.path() + "/sites.txt", std::ios::binary) << sites;
    std::ofstream(folder.path() + "/WM.ini", std::ios::binary) << ini;

    std::string fds[3] = {std::to_string(to_demo[1]), std::to_string(to_program[0]),
                          std::to_string(report[1])};
    char* child_argv[] = {const_cast<char*>(program.c_str()),
                          const_cast<char*>(kProgramFlag),
                          fds[0].data(),
                          fds[1].data(),
                          fds[2].data(),
                          nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, child_argv, environ) != 0) {
        std::printf("cannot start the program\n");
        return 1;
    }
    ::close(to_demo[1]);
    ::close(to_program[0]);
    ::close(report[1]);
    std::string result;
    const bool reported = receive_text(report[0], result);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::waitpid(demo, &status, 0);
    if (!reported) {
        std::printf("the program did not finish its sites\n");
        return 1;
    }
    unsigned long long after_start = 0;
    unsigned long long after_sites = 0;
    int site_index = 0;
    int outcomes = 0;
    std::sscanf(result.c_str(), "%llu %llu %d %d", &after_start, &after_sites, &site_index,
                &outcomes);
    std::fprintf(stderr,
                 "  peak resident %.1f MiB after start-up, %.1f MiB after %d sites, %d outcome "
                 "lines logged\n",
                 after_start / 1048576.0, after_sites / 1048576.0, site_index, outcomes);
    if (site_index != kSites || after_start == 0 || outcomes != kSites) {
        std::printf("the program did not get through %d sites\n", kSites);
        return 1;
    }
    return gleaner::bench::report("7 memory: peak after 1,000 sites vs start-up",
                                  double(after_sites) / double(after_start), "<=", 1.3)
               ? 0
               : 1;
}
