#include "app/form1.h"
#include "app/form_layout.h"
#include "app/site_list_preload.h"
#include "toolkit/qt/qt_application.h"

int main(int argc, char** argv) {
    // The site list is read while the window is made. Not earlier: run beside
    // the toolkit's own start-up, which maps its plugins and fonts into
    // memory while the read fills a fresh buffer, it held that start-up back
    // by a few milliseconds.
    const auto app = gleaner::toolkit::make_qt_application(argc, argv);
    gleaner::SiteListPreload site_list(gleaner::kSiteListFile);
    gleaner::TForm1 Form1(*app, site_list);
    app->create_form(gleaner::form1_layout(), Form1);
    app->run();
    return 0;
}
