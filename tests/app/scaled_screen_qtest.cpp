// The window on a screen that Qt scales by a factor of two: the picture box
// grows with the window, and a picture keeps its natural size in the
// screen's pixels, centred in the box as those pixels measure it.

#include <QtTest>

#include "support/jpeg_fixture.h"
#include "toolkit/jpeg_picture.h"
#include "toolkit/layout.h"
#include "toolkit/qt/qt_controls.h"
#include "window_rig.h"

namespace gleaner::testing {
namespace {

const toolkit::ControlSpec kControls[] = {
    {"Picture", toolkit::ControlKind::PictureBox, 10, 30, 105, 49, "", -1, true, false},
};
const toolkit::FormSpec kLayout = {"Scaled", 120, 90, 200, 120, "MS Sans Serif", 11, 96, kControls};

}  // namespace

class ScaledScreenTest : public QObject {
    Q_OBJECT

  private slots:
    void pictureKeepsItsSizeInScreenPixels_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("smaller than the box") << 50 << 20;
        QTest::newRow("larger than the box in screen pixels") << 240 << 120;
    }
    void pictureKeepsItsSizeInScreenPixels() {
        QFETCH(int, width);
        QFETCH(int, height);
        QCOMPARE(qApp->devicePixelRatio(), 2.0);
        const auto app = make_test_application();
        NoEvents events;
        toolkit::Form& form = app->create_form(kLayout, events);
        QWidget* window = toolkit::qt::widget_of(form);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const JpegFixture fixture{width, height};
        form.picture_box("Picture").set_picture(
            toolkit::JpegPicture::from_bytes(encode_jpeg(fixture)));
        QWidget* box = window->findChild<QWidget*>(QStringLiteral("Picture"));
        const QImage shot = box->grab().toImage();
        QCOMPARE(shot.size(), QSize(210, 98));
        const QString mismatch = centred_picture_mismatch(
            shot, fixture, window->palette().color(QPalette::Window).rgb());
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
};

}  // namespace gleaner::testing

int main(int argc, char** argv) {
    // Before the application exists, which reads it once.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    gleaner::testing::ScaledScreenTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "scaled_screen_qtest.moc"
