// The log: appending 100,000 lines to Memo1 against 10,000, through the
// toolkit's Memo of the Qt implementation (offscreen), each count on a fresh
// window, the pending layout work included.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/form_layout.h"
#include "measure.h"
#include "text/cp1251.h"
#include "toolkit/qt/qt_application.h"
#include "toolkit/toolkit.h"

namespace {

class NoEvents : public gleaner::toolkit::FormEvents {
  public:
    void attach(gleaner::toolkit::Form&) override {}
    void on_create() override {}
    void on_close(gleaner::toolkit::CloseAction&) override {}
    void on_click(const std::string&) override {}
    void on_key_press(const std::string&, char&) override {}
};

// What a run logs: each site's address, then its outcome.
std::vector<std::string> log_lines() {
    return {"http://127.0.0.1:8080/site1/bonus.php", gleaner::cp1251::from_utf8("Бонус выплачен"),
            "http://127.0.0.1:8080/site2/bonus.php",
            gleaner::cp1251::from_utf8("Вы уже получали сегодня бонус")};
}

double append_seconds(int& argc, char** argv, const gleaner::toolkit::FormSpec& layout, int count,
                      std::size_t& length) {
    const auto app = gleaner::toolkit::make_qt_application(argc, argv);
    NoEvents events;
    gleaner::toolkit::Form& form = app->create_form(layout, events);
    gleaner::toolkit::Memo& memo = form.memo("Memo1");
    const std::vector<std::string> lines = log_lines();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        memo.append_line(lines[static_cast<std::size_t>(i) % lines.size()]);
    }
    app->process_messages();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    length = memo.text().size();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const auto keeper = gleaner::toolkit::make_qt_application(argc, argv);
    gleaner::toolkit::FormSpec layout = gleaner::form1_layout();
    std::vector<gleaner::toolkit::ControlSpec> memo_only;
    for (const gleaner::toolkit::ControlSpec& control : layout.controls) {
        if (std::strcmp(control.name, "Memo1") == 0) {
            memo_only.push_back(control);
        }
    }
    layout.controls = memo_only;

    // Each side is timed from its first append to the end of the work that
    // the appends left pending; making the window and reading the log back
    // are not part of it.
    std::size_t large_length = 0;
    std::size_t small_length = 0;
    std::vector<double> large_times;
    std::vector<double> small_times;
    for (int round = 0; round < 12; ++round) {
        const double large = append_seconds(argc, argv, layout, 100000, large_length);
        const double small = append_seconds(argc, argv, layout, 10000, small_length);
        if (round > 0) {  // the first round warms caches and allocators
            large_times.push_back(large);
            small_times.push_back(small);
        }
    }
    const gleaner::bench::Pair times = {gleaner::bench::median_of(large_times),
                                        gleaner::bench::median_of(small_times)};
    if (large_length < 9 * small_length || small_length == 0) {
        std::printf("the log did not hold the lines appended\n");
        return 1;
    }
    std::fprintf(stderr, "  100,000 lines %.1f ms, 10,000 lines %.1f ms\n", times.first * 1e3,
                 times.second * 1e3);
    return gleaner::bench::report("5 log: 100,000 lines vs 10,000", times.first / times.second,
                                  "<=", 12.0)
               ? 0
               : 1;
}
