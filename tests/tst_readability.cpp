// Texts of the settings dialogs readable at a glance: the highlighted entry
// of a list, fields that hold a whole status or hint.

#include <memory>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QWriteLocker>
#include <QtTest>

#include "devicedb.h"
#include "emaillogindlg.h"
#include "emailsetdialog.h"
#include "inital.h"
#include "mainwindow.h"
#include "smssetdialog.h"
#include "stationini.h"
#include "systemsetdialog.h"

namespace {

// Relative luminance of an sRGB colour, from 0 for black to 1 for white: each channel is scaled to
// 0..1, linearised, then the three are weighted, green counting most.
double luminance(const QColor &c)
{
    // Scaled values up to 0.03928 lie on the linear segment of the sRGB curve and are divided by
    // 12.92; above it the power curve applies.
    auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// Contrast ratio from 1 (same luminance) to 21. For example, black against white gives (1 + 0.05)
// / (0 + 0.05) = 21. The order of a and b does not matter, since the lighter one is always the
// numerator.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The most frequent colour of a region (its background) and the one that
// differs most from it (its text), as their contrast ratio.
double textContrast(const QImage &image, const QRect &region)
{
    // Every pixel of the region, edges included, is counted by its exact RGB value, so the image
    // must be in a format whose pixel() values compare directly, as the callers' RGB32 images are.
    QHash<QRgb, int> counts;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x)
            ++counts[image.pixel(x, y)];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        // The comparison is strictly greater, so among colours of equal count the one met first in
        // the hash's unspecified order becomes the background.
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    // Starting at 1 makes a single-colour region, or an empty one, come out as ratio 1, which
    // fails any threshold above it.
    double best = 1;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        // Colours seen fewer than three times are ignored, so a stray pixel or two of edge shading
        // cannot stand for the text.
        if (it.value() >= 3)
            best = qMax(best, contrast(QColor(background), QColor(it.key())));
    }
    return best;
}

// Room a line edit has for its text.
int textRoom(QLineEdit *edit)
{
    // The option is filled the way the line edit fills its own, so the style returns the contents
    // rectangle the edit paints into; lineWidth is zero for a frameless edit.
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth
        = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    return contents.width() - 4; // the line edit's own horizontal margins
}

} // namespace

class tst_Readability : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void versionListHighlightReadable();
    void passwordHintWhole();
    void smsStatusWhole_data();
    void smsStatusWhole();

private:
    // Holds the station's ini file and device database for the whole run; it must outlive the
    // window built from its path.
    QTemporaryDir m_dir;
    // Built once in initTestCase and kept for the run, so every dialog is shown under the style it
    // brings.
    std::unique_ptr<MainWindow> m_window;
};

// The files are written into the temporary folder before the window is created from that folder's
// path.
void tst_Readability::initTestCase()
{
    QVERIFY(m_dir.isValid());
    writeQuietStationIni(m_dir.path());
    QVERIFY(writeDeviceDb(m_dir.path() + QStringLiteral("/device.db"), {}));
    reset_shared_state();
    // The station's window brings the application's style.
    m_window = std::make_unique<MainWindow>(nullptr, m_dir.path());
}

void tst_Readability::cleanupTestCase()
{
    // Destroys the window explicitly at the end of the run, before the test object and its
    // temporary folder go.
    m_window.reset();
}

void tst_Readability::versionListHighlightReadable()
{
    SystemSetDialog dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    auto *combo = dlg.findChild<QComboBox *>(QStringLiteral("comboBox_version"));
    QVERIFY(combo);
    // Row 1 is the entry highlighted below, so the list needs at least two entries.
    QVERIFY(combo->count() >= 2);
    combo->showPopup();
    QAbstractItemView *view = combo->view();
    QTRY_VERIFY(view->isVisible());
    const QModelIndex highlighted = view->model()->index(1, 0);
    // Both the current index and the selection are set, so the row is drawn highlighted whichever
    // of the two the style paints from; the short wait lets the repaint happen before the grab.
    view->setCurrentIndex(highlighted);
    view->selectionModel()->select(highlighted, QItemSelectionModel::ClearAndSelect);
    QTest::qWait(20);
    // Converted to RGB32 so that each pixel reads back as a plain QRgb that textContrast can
    // count.
    const QImage image = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Clipped to the grabbed image so that textContrast never reads pixels outside it.
    const QRect row = view->visualRect(highlighted).intersected(image.rect());
    QVERIFY(!row.isEmpty());
    // Text on its highlight at least as readable as a plain caption needs.
    const double ratio = textContrast(image, row);
    QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio)));
    // The other entries stay readable too.
    const QRect other = view->visualRect(view->model()->index(0, 0)).intersected(image.rect());
    QVERIFY(textContrast(image, other) >= 4.5);
    combo->hidePopup();
}

void tst_Readability::passwordHintWhole()
{
    const QString hint = QStringLiteral("Password stored");
    {
        EmailSetDialog dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto *code = dlg.findChild<QLineEdit *>(QStringLiteral("ld_code"));
        QVERIFY(code);
        // The hint must fit in the field's text room, measured in the field's own font; on failure
        // the room is printed.
        QVERIFY2(textRoom(code) >= code->fontMetrics().horizontalAdvance(hint),
                 qPrintable(QString::number(textRoom(code))));
    }
    {
        EmailLoginDlg dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto *code = dlg.findChild<QLineEdit *>(QStringLiteral("ld_code"));
        QVERIFY(code);
        QVERIFY(textRoom(code) >= code->fontMetrics().horizontalAdvance(hint));
    }
}

void tst_Readability::smsStatusWhole_data()
{
    // Each row gives a value for sms_state and the status text the dialog is expected to show for
    // it.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("closed") << 0 << "Serial port close";
    QTest::newRow("open failure") << 1 << "Serial port open failure";
    QTest::newRow("modem failure") << 2 << "Modem connection failure";
    QTest::newRow("ok") << 3 << "Communication OK";
}

void tst_Readability::smsStatusWhole()
{
    QFETCH(int, state);
    QFETCH(QString, text);
    {
        // The shared state is written under its write lock, and the block releases the lock before
        // the dialog reads it. The long model, operator and revision values put the fields' widths
        // to the test.
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = true;
        sms.sms_state = state;
        sms.sms_model = QStringLiteral("MC-7700 Wireless Module");
        sms.sms_manufacturer = QStringLiteral("Wireless Modules Inc.");
        sms.sms_operator = QStringLiteral("Carrier Network 460-00");
        sms.sms_revision = QStringLiteral("SWI9200X_03.05.10.02");
        sms.sms_centre = QStringLiteral("+8613800100500");
        sms.sms_signal = 87;
    }
    SMSSetDialog dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    auto *status = dlg.findChild<QLineEdit *>(QStringLiteral("lineEdit_status"));
    QVERIFY(status);
    // The comparison is retried until it matches, because the field may be filled after the dialog
    // shows.
    QTRY_COMPARE(status->text(), text);
    for (const char *name : { "lineEdit_status", "lineEdit_model", "lineEdit_oper", "lineEdit_manu",
                              "lineEdit_quality", "lineEdit_ver", "lineEdit_addr" }) {
        auto *field = dlg.findChild<QLineEdit *>(QLatin1String(name));
        QVERIFY(field);
        // The whole text fits; it is shown from its beginning.
        QVERIFY2(textRoom(field) >= field->fontMetrics().horizontalAdvance(field->text()),
                 qPrintable(QStringLiteral("%1: %2").arg(name, field->text())));
        // A cursor at 0 means the field is scrolled to the start of its text.
        QCOMPARE(field->cursorPosition(), 0);
    }
    // sms_flag is cleared again once a row has passed.
    QWriteLocker locker(&sms.lock);
    sms.sms_flag = false;
}

QTEST_MAIN(tst_Readability)
#include "tst_readability.moc"
