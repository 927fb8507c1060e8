/*
 * Describes the main window as fixed data and supplies the home page address that its link label
 * shows and opens. The layout is built on the first call of form1_layout, because its texts are
 * converted and the link's host name is cut out by host_of at run time. Later calls return the
 * same object.
 */
#include "app/form_layout.h"

#include <array>

#include "app/app_info.h"
#include "text/cp1251.h"

// The build names the home page (see the top-level CMakeLists.txt).
#ifndef GLEANER_HOME_PAGE
#error "GLEANER_HOME_PAGE must name the program's home page"
#endif

namespace gleaner {

const char* home_page() {
    return GLEANER_HOME_PAGE;
}

std::string host_of(std::string_view url) {
    if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
        url.remove_prefix(scheme_end + 3);
    }
    // The path goes before the "@" is looked for, since a path may hold one too: "h/a@b" must give
    // "h". Step by step, "u@h:80/x" becomes "u@h:80", then "h:80", then "h".
    url = url.substr(0, url.find_first_of("/?#"));
    if (const auto at = url.rfind('@'); at != std::string_view::npos) {
        url.remove_prefix(at + 1);
    }
    // A port follows the last ":", unless that colon sits inside an IPv6
    // address in brackets.
    const auto colon = url.rfind(':');
    // In "[a::b]:80" no "]" follows the last colon, so the port is cut; in "[a::b]" one does, and
    // the address stays whole.
    if (colon != std::string_view::npos && url.find(']', colon) == std::string_view::npos) {
        url = url.substr(0, colon);
    }
    return std::string(url);
}

const toolkit::FormSpec& form1_layout() {
    using toolkit::ControlKind;
    // TForm1 finds its controls by these names, so a rename has to be made there as well. The
    // count must match the rows: spare places would become blank controls.
    static const std::array<toolkit::ControlSpec, 13> controls = {{
        // clang-format off
        // name       kind                      left  top  width height text                                   tab visible link
        {"Label1",   ControlKind::Label,        8,    13,  31,   13,  "WMR:",                                   -1, true,  false},
        {"Image1",   ControlKind::PictureBox,   16,   80,  105,  49,  "",                                       -1, true,  false},
        {"Label2",   ControlKind::Label,        96,   200, 187,  13,
         cp1251::from_utf8("Сайт программы - ") + host_of(home_page()),                                          -1, true,  true},
        {"Label3",   ControlKind::Label,        8,    37,  30,   13,  "WMB:",                                   -1, true,  false},
        {"Label4",   ControlKind::Label,        184,  13,  30,   13,  "WMY:",                                   -1, true,  false},
        {"Label5",   ControlKind::Label,        32,   64,  69,   13,  cp1251::from_utf8("Сайт 0 из 100"),       -1, true,  false},
        {"Memo1",    ControlKind::Memo,         136,  64,  233,  121, "",                                        0, true,  false},
        {"Button1",  ControlKind::Button,       8,    160, 121,  25,  cp1251::from_utf8("Старт"),                1, true,  false},
        // Never shown: the site list lives here, outside the client area.
        {"ListBox1", ControlKind::ListBox,      376,  40,  193,  145, "",                                        2, false, false},
        {"Edit1",    ControlKind::Edit,         8,    136, 121,  21,  "",                                        3, true,  false},
        {"EditWMR",  ControlKind::Edit,         48,   8,   121,  21,  "R",                                       4, true,  false},
        {"EditWMB",  ControlKind::Edit,         48,   32,  121,  21,  "B",                                       5, true,  false},
        {"EditWMY",  ControlKind::Edit,         224,  8,   121,  21,  "Y",                                       6, true,  false},
        // clang-format on
    }};
    // The client area is 375 wide, so ListBox1 at left 376 lies just outside it.
    static const toolkit::FormSpec form = {
        kWindowCaption, 249, 148, 375, 227, "MS Sans Serif", 11, 96, controls,
    };
    return form;
}

}  // namespace gleaner
