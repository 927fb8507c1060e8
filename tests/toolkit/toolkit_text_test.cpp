#include <gtest/gtest.h>

#include "text/cp1251.h"
#include "toolkit/toolkit.h"

namespace gleaner::toolkit {
namespace {

// The default failure handler adds a full stop only after a character whose
// code is above that of the full stop itself.
TEST(FailureText, FullStopRule) {
    const struct {
        std::string message;
        std::string shown;
    } cases[] = {
        {"Unable to write to /x/WM.ini", "Unable to write to /x/WM.ini."},
        {"List index out of bounds (0)", "List index out of bounds (0)"},
        {"Stream write error", "Stream write error."},
        {"Done.", "Done."},
        {"JPEG error #42", "JPEG error #42."},  // '2' is above '.'
        {"ends in slash/", "ends in slash/."},  // '/' is 47
        {"ends in dash-", "ends in dash-"},     // '-' is 45
        {"", ""},
        {cp1251::from_utf8("Ошибка"), cp1251::from_utf8("Ошибка.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(failure_text(c.message), c.shown);
    }
}

TEST(ApplicationTitle, FromProgramFileName) {
    const struct {
        std::string path;
        std::string title;
        std::string_view separators = {};  // the system's, when empty
    } cases[] = {
        {"/usr/bin/gleaner", "gleaner"},
        {"C:\\Program Files\\Gleaner\\GLEANER.EXE", "Gleaner", "\\/:"},
        {"C:GLEANER.EXE", "Gleaner", "\\/:"},
        // On POSIX systems these are letters of the name.
        {"/tmp/Glean:ER", "Glean:er"},
        {"/tmp/GLEAN\\ER.bin", "Glean\\er"},
        {"/opt/x/Gleaner.v2.bin", "Gleaner"},
        {"relative/MyTool", "Mytool"},
        {"gleaner", "gleaner"},
        {"/home/u/.hidden", ""},
        {cp1251::from_utf8("/tmp/СБОРЩИК.exe"), cp1251::from_utf8("Сборщик")},
        // Every capital of the code page, Ukrainian, Belarusian and Serbian
        // ones too; signs and the first letter stay as they are.
        {cp1251::from_utf8("/a/GІЇЄҐЎЉЂЁЃЊЌЋЏЈЅ№«"), cp1251::from_utf8("Gіїєґўљђёѓњќћџјѕ№«")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.separators.empty() ? title_from_program_file(c.path)
                                       : title_from_program_file(c.path, c.separators),
                  c.title);
    }
}

}  // namespace
}  // namespace gleaner::toolkit
