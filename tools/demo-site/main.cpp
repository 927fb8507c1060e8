// gleaner-demo-site: the demo bonus sites and captcha picture service on
// 127.0.0.1, for trying the program. Prints the port on the first line of
// standard output, logs every request to standard error, runs until SIGINT
// or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "demo_server.h"

namespace {

// Goes to standard output for --help, which exits with 0, and to standard error for a bad command
// line, which exits with 2.
void usage(std::ostream& out) {
    out << "usage: gleaner-demo-site [--port N] [--write-sites FILE] [--write-ini FILE]\n"
           "  --port N           listen on 127.0.0.1:N (default 0: any free port)\n"
           "  --write-sites FILE write a sites.txt that lists the demo sites\n"
           "  --write-ini FILE   write a WM.ini with demo purses and CaptchaBase\n";
}

// Replaces the file's contents. A failed open makes the later writes do nothing, so the single
// check at the end covers opening, writing and closing.
bool write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the check, because buffered text may reach the disk only now and fail there.
    out.close();
    if (!out) {
        std::cerr << "gleaner-demo-site: cannot write " << path << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long port = 0;
    std::string sites_file;
    std::string ini_file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without its value matches no branch below and ends in the usage
        // text.
        const bool has_value = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            return 0;
        } else if (arg == "--port" && has_value) {
            char* end = nullptr;
            // "80x" stops at the "x" and is refused. The range check also protects the later cast
            // to 16 bits, where 65536 would turn into 0 and mean any free port.
            port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) {
                std::cerr << "gleaner-demo-site: bad port " << argv[i] << "\n";
                return 2;
            }
        } else if (arg == "--write-sites" && has_value) {
            sites_file = argv[++i];
        } else if (arg == "--write-ini" && has_value) {
            ini_file = argv[++i];
        } else {
            usage(std::cerr);
            return 2;
        }
    }

    // Blocked before the server's threads start, so that they inherit the
    // mask and the signals wait for sigwait below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    gleaner::demo::DemoServer server(gleaner::demo::default_sites(), &std::cerr);
    try {
        // Must come before port() is read below, since with port 0 the number is chosen only here.
        server.start(static_cast<std::uint16_t>(port));
    } catch (const std::exception& e) {
        std::cerr << "gleaner-demo-site: " << e.what() << "\n";
        return 1;
    }
    if (!sites_file.empty() && !write_text(sites_file, server.sites_txt()))
        return 1;
    if (!ini_file.empty() && !write_text(ini_file, server.wm_ini()))
        return 1;

    // Printed after the files are written, so a script that has read the port can open them.
    // std::endl flushes, which matters on a pipe because the program then blocks in sigwait.
    std::cout << server.port() << std::endl;
    for (const auto& site : server.sites()) {
        std::cerr << "  " << server.site_line(site.name) << "\n";
    }
    std::cerr << "  " << server.dead_site_line() << "  (nothing listens there)\n";

    int signal_number = 0;
    // A signal that came during startup is still pending and ends the wait at once. Since no
    // handler is involved, the lines after it are ordinary code that may use streams and stop the
    // server.
    sigwait(&stop_signals, &signal_number);
    std::cerr << "gleaner-demo-site: signal " << signal_number << ", stopping\n";
    server.stop();
    return 0;
}
