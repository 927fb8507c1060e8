// The program takes no command line: Qt's own options, given to the
// program, change nothing about its window.

#include <string>

#include <QGuiApplication>
#include <QWidget>
#include <QtTest>

#include "app/form_layout.h"
#include "toolkit/qt/qt_application.h"
#include "toolkit/qt/qt_form.h"
#include "window_rig.h"

namespace gleaner::testing {

class ArgumentsTest : public QObject {
    Q_OBJECT

  private slots:
    void qtOptionsLeaveTheWindowAsLaidOut() {
        char name[] = "gleaner";
        char reverse[] = "-reverse";
        char title_option[] = "-qwindowtitle";
        char title[] = "Other";
        char geometry_option[] = "-qwindowgeometry";
        char geometry[] = "200x100+10+20";
        char* argv[] = {name, reverse, title_option, title, geometry_option, geometry, nullptr};
        int argc = 6;
        const auto app = toolkit::make_qt_application(argc, argv);
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);

        NoEvents events;
        const toolkit::FormSpec& layout = form1_layout();
        toolkit::Form& form = app->create_form(layout, events);
        QWidget* window = toolkit::qt::widget_of(form);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->windowTitle(), QString::fromStdString(layout.caption));
        QCOMPARE(window->pos(), QPoint(layout.left, layout.top));
        QCOMPARE(window->size(), QSize(layout.client_width, layout.client_height));
    }
};

}  // namespace gleaner::testing

QTEST_APPLESS_MAIN(gleaner::testing::ArgumentsTest)
#include "arguments_qtest.moc"
