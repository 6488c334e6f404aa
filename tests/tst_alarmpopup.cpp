/*
 * Qt Test cases for the event notice window (BrisvelHomeMsg), the event list form (alarmMsgForm)
 * and the about dialog, each reached through child widgets looked up by object name. The helpers
 * fill the shared real_log under its write lock so the list form has entries to read, and cleanup
 * empties it again after every case. initTestCase resets shared state and loads fonts and version
 * info first, because several cases compare labels against VerInfo and eventText. Notice cases
 * build the widget on the stack, show it, and then send it synthetic enter, leave and mouse events
 * or clicks routed through its window handle.
 */
#include <QAbstractItemModel>
#include <QDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QApplication>
#include <QEnterEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QToolButton>
#include <QWriteLocker>
#include <QtTest>

#include "aboutdialog.h"
#include "alarmmsgform.h"
#include "brisvelhomemsg.h"
#include "inital.h"

namespace {

// Replaces real_log with made-up entries, holding real_log_lock for writing so that no reader sees
// a half-built list. Entry i gets minute 59 - i, so the first entry appended is the newest. Its ip
// and name end in entries - i, so with 3 entries they end in 3, 2, 1. Entry 0 carries
// EVENT_COMM_LOST, entry 1 code 500, and every later entry its own index as event code. Called
// with 0, it only clears the log.
void setRealLog(int entries)
{
    QWriteLocker locker(&real_log_lock);
    real_log.clear();
    for (int i = 0; i < entries; ++i) {
        _REAL_LOG e;
        e.time = QStringLiteral("2026-12-16 07:%1:00").arg(59 - i, 2, 10, QLatin1Char('0'));
        e.ip = QStringLiteral("127.79.0.%1").arg(entries - i);
        e.name = QStringLiteral("<b>ups</b> %1").arg(entries - i);
        e.event = i == 0 ? EVENT_COMM_LOST : (i == 1 ? 500 : i);
        real_log.append(e);
    }
}

// Reads every column of row r as display text, so that a whole row can be compared with one
// QStringList.
QStringList row(const QAbstractItemModel *model, int r)
{
    QStringList cells;
    for (int c = 0; c < model->columnCount(); ++c)
        cells << model->index(r, c).data().toString();
    return cells;
}

// Sends a mouse event straight to w at local point (5, 5), without going through the window
// system. A release reports no buttons held, as after a real release, while a press reports the
// pressed button as held.
void sendMouse(QWidget *w, QEvent::Type type, Qt::MouseButton button)
{
    const QPointF p(5, 5);
    QMouseEvent e(type, p, w->mapToGlobal(p), button,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

// Each private slot is one case that QTEST_MAIN runs in declaration order. A slot ending in _data
// fills the rows for the slot of the same name, which then runs once per row.
class TestAlarmPopup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void noticeShowsPlainText();
    void noticeSlidesIntoTheCorner();
    void closeControlsReport();
    void closeButtonPictures();
    void noticeTextsFitAndRead();
    void noticeClearOfADialogsButtons_data();
    void noticeClearOfADialogsButtons();
    void listEmptyWithoutEvents();
    void listShowsNewestFirst();
    void aboutShowsTheVersion();
};

// Runs once before all cases. The two checks at its end make the later comparisons against VerInfo
// and eventText(EVENT_COMM_LOST) meaningful, since an empty expected string would also match an
// empty label.
void TestAlarmPopup::initTestCase()
{
    reset_shared_state();
    sEvent_Init_Font();
    info_init();
    QVERIFY(!VerInfo.isEmpty());
    QVERIFY(!eventText(EVENT_COMM_LOST).isEmpty());
}

void TestAlarmPopup::cleanup()
{
    // Runs after each case, so entries filled by one case never reach the next.
    setRealLog(0);
}

void TestAlarmPopup::noticeShowsPlainText()
{
    BrisvelHomeMsg notice(QStringLiteral("New Event"));
    auto *title = notice.findChild<QLabel *>(QStringLiteral("label_title"));
    auto *context = notice.findChild<QLabel *>(QStringLiteral("label_context"));
    QCOMPARE(title->text(), QStringLiteral("New Event"));
    QCOMPARE(notice.objectName(), QStringLiteral("BaseFrame"));
    // The fixed 252x172 size is also what the placement cases use to work out the notice's resting
    // corner.
    QCOMPARE(notice.size(), QSize(252, 172));
    QVERIFY(notice.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(notice.windowFlags() & Qt::WindowStaysOnTopHint);

    // The text holds a tag and an entity on purpose. With PlainText format both labels must show
    // them literally, and context() must hand back exactly the string that was set.
    const QString text
        = QStringLiteral("Device IP:127.79.0.1\nDevice Name:<b>ups</b> &amp;\nDate/Time:2026-12-16 "
                         "07:00:00\nEvent:")
        + eventText(EVENT_COMM_LOST);
    notice.setContext(text);
    QCOMPARE(context->textFormat(), Qt::PlainText);
    QCOMPARE(title->textFormat(), Qt::PlainText);
    QCOMPARE(context->text(), text);
    QCOMPARE(notice.context(), text);
}

void TestAlarmPopup::noticeSlidesIntoTheCorner()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    BrisvelHomeMsg notice(QStringLiteral("New Event"));
    auto *slide = notice.findChild<QPropertyAnimation *>(QStringLiteral("slideAnimation"));
    QVERIFY(slide);
    QCOMPARE(slide->duration(), 500);
    // The slide starts one notice width left of the free area's right edge and just below its
    // bottom. Over 500 ms it then rises 172 pixels into view. The QTRY wait ends as soon as pos()
    // reaches the corner, or fails after 30 s.
    QCOMPARE(slide->startValue().toPoint(), QPoint(area.x() + area.width() - 252, area.y() + area.height()));
    notice.show();
    QTRY_COMPARE_WITH_TIMEOUT(notice.pos(),
                              QPoint(area.x() + area.width() - 252, area.y() + area.height() - 172), 30000);
}

void TestAlarmPopup::closeControlsReport()
{
    BrisvelHomeMsg notice(QStringLiteral("New Event"));
    notice.show();
    // Both the title-bar button and the Close button (tb_ignore) report through the same signal,
    // with one emission per click.
    QSignalSpy closed(&notice, &BrisvelHomeMsg::CloseBtn_clicked);
    notice.findChild<QToolButton *>(QStringLiteral("m_pButtonClose"))->click();
    QCOMPARE(closed.count(), 1);
    notice.findChild<QToolButton *>(QStringLiteral("tb_ignore"))->click();
    QCOMPARE(closed.count(), 2);
    QCOMPARE(notice.findChild<QToolButton *>(QStringLiteral("tb_ignore"))->text(), QStringLiteral("Close"));
    // The notice leaves hiding and deleting to its owner.
    QVERIFY(notice.isVisible());
}

void TestAlarmPopup::closeButtonPictures()
{
    BrisvelHomeMsg notice(QStringLiteral("New Event"));
    notice.show();
    auto *button = notice.findChild<QToolButton *>(QStringLiteral("m_pButtonClose"));
    QCOMPARE(button->iconSize(), QSize(47, 22));
    // closeButtonState follows the pointer. Enter moves it to enter, a left press to press, and a
    // release back to enter. A right press changes nothing, and leave returns it to default.
    // Events go straight to the button, so no real pointer is needed.
    QCOMPARE(notice.closeButtonState(), EButtonMouseDefault);

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(button, &enter);
    QCOMPARE(notice.closeButtonState(), EButtonMouseEnter);
    sendMouse(button, QEvent::MouseButtonPress, Qt::LeftButton);
    QCOMPARE(notice.closeButtonState(), EButtonMousePress);
    sendMouse(button, QEvent::MouseButtonRelease, Qt::LeftButton);
    QCOMPARE(notice.closeButtonState(), EButtonMouseEnter);
    sendMouse(button, QEvent::MouseButtonPress, Qt::RightButton);
    QCOMPARE(notice.closeButtonState(), EButtonMouseEnter);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    QCOMPARE(notice.closeButtonState(), EButtonMouseDefault);
}

void TestAlarmPopup::noticeTextsFitAndRead()
{
    BrisvelHomeMsg notice(QStringLiteral("New Event"));
    notice.setContext(QStringLiteral("Device IP:127.0.0.6\nDevice Name:Server room B\n"
                                     "Date/Time:2026-12-16 10:00:05\nEvent:Battery operation"));
    notice.show();
    // Lets the shown notice lay out its children before their geometry is read.
    QApplication::processEvents();
    // The Close button stands clear of the notice's edges, at its full height.
    auto *close = notice.findChild<QToolButton *>(QStringLiteral("tb_ignore"));
    // r is the Close button's rectangle in notice coordinates. It must lie at least 2 pixels
    // inside every edge, and the failure message prints it.
    const QRect r(close->mapTo(&notice, QPoint(0, 0)), close->size());
    QVERIFY2(notice.rect().adjusted(2, 2, -2, -2).contains(r),
             qPrintable(QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())));
    QVERIFY(close->height() >= close->sizeHint().height());
    QVERIFY(close->width() >= close->sizeHint().width());
    // The event text keeps off the left edge.
    auto *text = notice.findChild<QLabel *>(QStringLiteral("label_context"));
    QVERIFY(text->mapTo(&notice, QPoint(0, 0)).x() >= 4);
    // The title is light on the dark title bar.
    auto *title = notice.findChild<QLabel *>(QStringLiteral("label_title"));
    // Grabs the title label as rendered and counts its pixels with a gray level above 200. More
    // than 20 such pixels shows that light text is actually drawn.
    const QImage image = title->grab().toImage();
    int light = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) > 200)
                ++light;
        }
    }
    QVERIFY2(light > 20, qPrintable(QString::number(light)));
}

void TestAlarmPopup::noticeClearOfADialogsButtons_data()
{
    // The dialog's frame in the screen's free area (fractions), where its
    // buttons sit in it: b bottom right, c all four corners, f fields over
    // all but a strip at its top (none of them covered either).
    QTest::addColumn<QRectF>("frame");
    QTest::addColumn<QString>("layout");
    // The fractions are of the free area's width and height, and the test scales them with
    // setGeometry. For example, (0.5, 0.5, 0.5, 0.5) fills the bottom-right quarter, which is
    // where the notice's own corner lies.
    QTest::newRow("small, centred") << QRectF(0.3, 0.3, 0.4, 0.4) << "b";
    QTest::newRow("over the corner") << QRectF(0.5, 0.5, 0.5, 0.5) << "b";
    QTest::newRow("whole screen, buttons bottom right") << QRectF(0, 0, 1, 1) << "b";
    QTest::newRow("whole screen, buttons in every corner") << QRectF(0, 0, 1, 1) << "c";
    QTest::newRow("whole screen, fields below a strip") << QRectF(0, 0, 1, 1) << "f";
    // m: fields everywhere, too many to weigh each place along their edges.
    QTest::newRow("whole screen, many fields") << QRectF(0, 0, 1, 1) << "m";
}

// An open dialog leaves the notice in sight, on the screen, over none of the
// dialog's buttons (and none of its fields where there is room), and back in
// its corner once the dialog has closed.
void TestAlarmPopup::noticeClearOfADialogsButtons()
{
    QFETCH(QRectF, frame);
    QFETCH(QString, layout);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The same resting spot that noticeSlidesIntoTheCorner reaches. The notice must be back there
    // once the dialog has closed.
    const QPoint corner(area.x() + area.width() - 252, area.y() + area.height() - 172);

    QDialog dialog;
    // Application-modal, so the notice is shown while a modal dialog blocks input to other
    // windows. The checks below require activeModalWidget to stay this dialog throughout.
    dialog.setWindowModality(Qt::ApplicationModal);
    auto *grid = new QGridLayout(&dialog);
    // Adds a push button whose object name equals its text, so that a failure message names the
    // covered button.
    auto button = [&](const char *name, int row, int column) {
        auto *b = new QPushButton(QString::fromLatin1(name), &dialog);
        b->setObjectName(QString::fromLatin1(name));
        grid->addWidget(b, row, column);
    };
    // Stretch on the middle row and column pushes rows 0 and 2 and columns 0 and 2 to the dialog's
    // edges. A button at (2, 2) therefore sits bottom right, and layout c puts one button in each
    // corner.
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(1, 1);
    // Layout f keeps row 0 an empty strip at least 200 pixels high, then a 3x3 block of fields at
    // least 40 pixels high each, then OK below them. Layout m fills a 30x12 grid with fields and
    // puts OK under the last column.
    if (layout == QLatin1String("f")) {
        grid->setRowMinimumHeight(0, 200);
        for (int r = 1; r < 4; ++r) {
            for (int c = 0; c < 3; ++c) {
                auto *field = new QLineEdit(&dialog);
                field->setMinimumHeight(40);
                grid->addWidget(field, r, c);
            }
        }
        button("OK", 4, 2);
    } else if (layout == QLatin1String("m")) {
        for (int r = 0; r < 30; ++r) {
            for (int c = 0; c < 12; ++c)
                grid->addWidget(new QLineEdit(&dialog), r, c);
        }
        button("OK", 30, 11);
    } else {
        button("OK", 2, 2);
        if (layout == QLatin1String("c")) {
            button("topLeft", 0, 0);
            button("topRight", 0, 2);
            button("bottomLeft", 2, 0);
        }
    }
    // For example, frame (0.3, 0.3, 0.4, 0.4) on a 1000x800 free area at the origin gives a
    // 400x320 dialog at (300, 240).
    dialog.setGeometry(QRect(area.x() + int(frame.x() * area.width()),
                             area.y() + int(frame.y() * area.height()), int(frame.width() * area.width()),
                             int(frame.height() * area.height())));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(QApplication::activeModalWidget(), &dialog);

    BrisvelHomeMsg notice(QStringLiteral("New Event"));
    notice.show();
    QApplication::processEvents();
    QTRY_VERIFY(notice.isVisible());
    // frameGeometry includes any window frame, so the whole notice must stay inside the free area,
    // not only its client area.
    const QRect place = notice.frameGeometry();
    QVERIFY2(area.contains(place), qPrintable(QStringLiteral("%1,%2").arg(place.x()).arg(place.y())));
    // Every push button must stay uncovered in each layout. In layout f every child must stay
    // clear, fields included, while in layout m the fields may be covered and only OK is checked.
    for (QWidget *w : dialog.findChildren<QWidget *>()) {
        const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
        if (qobject_cast<QPushButton *>(w) || layout == QLatin1String("f"))
            QVERIFY2(!place.intersects(r),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 under %6,%7")
                                    .arg(w->objectName())
                                    .arg(r.x())
                                    .arg(r.y())
                                    .arg(r.width())
                                    .arg(r.height())
                                    .arg(place.x())
                                    .arg(place.y())));
    }
    // Neither shown nor clicked, it takes the focus (on a window system
    // that gives it: see tst_popupraise).
    QVERIFY(notice.testAttribute(Qt::WA_ShowWithoutActivating));
    QVERIFY(notice.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    QCOMPARE(QApplication::activeModalWidget(), &dialog);
    // Its Close answers although a dialog is open (a click as the window
    // system gives it, which an open dialog would block).
    QSignalSpy closed(&notice, &BrisvelHomeMsg::CloseBtn_clicked);
    auto *close = notice.findChild<QToolButton *>(QStringLiteral("tb_ignore"));
    // The click goes through the notice's window handle, at the centre of Close mapped into notice
    // coordinates. Unlike click(), this takes the path of real input, which the modal dialog could
    // block.
    QTest::mouseClick(notice.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      close->mapTo(&notice, close->rect().center()));
    // QTRY_COMPARE keeps polling, so the emission may arrive after mouseClick returns.
    QTRY_COMPARE(closed.count(), 1);
    QCOMPARE(QApplication::activeModalWidget(), &dialog);

    // Closed: the notice is back in its corner.
    dialog.close();
    // Polls until the notice has moved back, since the move need not happen the moment the dialog
    // closes.
    QTRY_COMPARE(notice.pos(), corner);
}

void TestAlarmPopup::listEmptyWithoutEvents()
{
    setRealLog(0);
    alarmMsgForm form;
    auto *view = form.findChild<QTableView *>(QStringLiteral("tableView"));
    QAbstractItemModel *model = view->model();
    // With an empty log the table has no rows but still shows its four headers.
    QCOMPARE(model->rowCount(), 0);
    QStringList headers;
    for (int c = 0; c < model->columnCount(); ++c)
        headers << model->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, QStringList({ "Time", "IP", "Name", "Event" }));
    QVERIFY(view->verticalHeader()->isHidden());
    QCOMPARE(view->selectionMode(), QAbstractItemView::NoSelection);
    QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
    auto *timer = form.findChild<QTimer *>(QStringLiteral("refreshTimer"));
    // The form must start refreshTimer itself, active from construction, with a 5000 ms interval.
    QVERIFY(timer && timer->isActive());
    QCOMPARE(timer->interval(), 5000);
}

void TestAlarmPopup::listShowsNewestFirst()
{
    setRealLog(3);
    alarmMsgForm form;
    QAbstractItemModel *model = form.findChild<QTableView *>(QStringLiteral("tableView"))->model();
    // Entry 0 of real_log, the newest, lands in row 0, so rows follow the log's order. The name
    // cell shows the tag literally.
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(
        row(model, 0),
        QStringList({ "2026-12-16 07:59:00", "127.79.0.3", "<b>ups</b> 3", eventText(EVENT_COMM_LOST) }));
    // An event code without a text gives an empty cell.
    QCOMPARE(row(model, 1), QStringList({ "2026-12-16 07:58:00", "127.79.0.2", "<b>ups</b> 2", "" }));

    // Ten entries, newest first, rows written over in place.
    setRealLog(10);
    // Calls the refresh slot directly rather than waiting 5 s for the timer. After it the table
    // grows from 3 to 10 rows, row r's ip ends in 10 - r, and row 9 shows the text for event code
    // 9.
    form.RefreshlistTimer();
    QCOMPARE(model->rowCount(), 10);
    for (int r = 0; r < 10; ++r)
        QCOMPARE(row(model, r).at(1), QStringLiteral("127.79.0.%1").arg(10 - r));
    QCOMPARE(row(model, 9).at(3), eventText(9));
    QCOMPARE(row(model, 0).at(3), eventText(EVENT_COMM_LOST));
}

void TestAlarmPopup::aboutShowsTheVersion()
{
    AboutDialog dlg;
    QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("lb_verinfo"))->text(), VerInfo);
    // label_2 and label_3 hold fixed texts, while lb_verinfo must show exactly VerInfo.
    QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("label_2"))->text(), QStringLiteral("Quorvalent"));
    QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("label_3"))->text(), QStringLiteral("Ver:"));
    dlg.show();
    QVERIFY(dlg.isVisible());
    // pushButton closes the dialog: it is visible after show() and hidden after the click.
    dlg.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    QVERIFY(!dlg.isVisible());
}

// QTEST_MAIN builds the QApplication that widgets need and runs every slot. The moc include
// supplies the meta-object for the Q_OBJECT class declared in this .cpp.
QTEST_MAIN(TestAlarmPopup)
#include "tst_alarmpopup.moc"
