#include <QAbstractItemModel>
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

QStringList row(const QAbstractItemModel *model, int r)
{
    QStringList cells;
    for (int c = 0; c < model->columnCount(); ++c)
        cells << model->index(r, c).data().toString();
    return cells;
}

void sendMouse(QWidget *w, QEvent::Type type, Qt::MouseButton button)
{
    const QPointF p(5, 5);
    QMouseEvent e(type, p, w->mapToGlobal(p), button,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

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
    void listEmptyWithoutEvents();
    void listShowsNewestFirst();
    void aboutShowsTheVersion();
};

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
    setRealLog(0);
}

void TestAlarmPopup::noticeShowsPlainText()
{
    BrisvelHomeMsg notice(QStringLiteral("New Event"));
    auto *title = notice.findChild<QLabel *>(QStringLiteral("label_title"));
    auto *context = notice.findChild<QLabel *>(QStringLiteral("label_context"));
    QCOMPARE(title->text(), QStringLiteral("New Event"));
    QCOMPARE(notice.objectName(), QStringLiteral("BaseFrame"));
    QCOMPARE(notice.size(), QSize(252, 172));
    QVERIFY(notice.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(notice.windowFlags() & Qt::WindowStaysOnTopHint);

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
    QCOMPARE(slide->startValue().toPoint(), QPoint(area.x() + area.width() - 252, area.y() + area.height()));
    notice.show();
    QTRY_COMPARE_WITH_TIMEOUT(notice.pos(),
                              QPoint(area.x() + area.width() - 252, area.y() + area.height() - 172), 30000);
}

void TestAlarmPopup::closeControlsReport()
{
    BrisvelHomeMsg notice(QStringLiteral("New Event"));
    notice.show();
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
    QApplication::processEvents();
    // The Close button stands clear of the notice's edges, at its full height.
    auto *close = notice.findChild<QToolButton *>(QStringLiteral("tb_ignore"));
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

void TestAlarmPopup::listEmptyWithoutEvents()
{
    setRealLog(0);
    alarmMsgForm form;
    auto *view = form.findChild<QTableView *>(QStringLiteral("tableView"));
    QAbstractItemModel *model = view->model();
    QCOMPARE(model->rowCount(), 0);
    QStringList headers;
    for (int c = 0; c < model->columnCount(); ++c)
        headers << model->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, QStringList({ "Time", "IP", "Name", "Event" }));
    QVERIFY(view->verticalHeader()->isHidden());
    QCOMPARE(view->selectionMode(), QAbstractItemView::NoSelection);
    QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
    auto *timer = form.findChild<QTimer *>(QStringLiteral("refreshTimer"));
    QVERIFY(timer && timer->isActive());
    QCOMPARE(timer->interval(), 5000);
}

void TestAlarmPopup::listShowsNewestFirst()
{
    setRealLog(3);
    alarmMsgForm form;
    QAbstractItemModel *model = form.findChild<QTableView *>(QStringLiteral("tableView"))->model();
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(
        row(model, 0),
        QStringList({ "2026-12-16 07:59:00", "127.79.0.3", "<b>ups</b> 3", eventText(EVENT_COMM_LOST) }));
    // An event code without a text gives an empty cell.
    QCOMPARE(row(model, 1), QStringList({ "2026-12-16 07:58:00", "127.79.0.2", "<b>ups</b> 2", "" }));

    // Ten entries, newest first, rows written over in place.
    setRealLog(10);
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
    QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("label_2"))->text(), QStringLiteral("Quorvalent"));
    QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("label_3"))->text(), QStringLiteral("Ver:"));
    dlg.show();
    QVERIFY(dlg.isVisible());
    dlg.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    QVERIFY(!dlg.isVisible());
}

QTEST_MAIN(TestAlarmPopup)
#include "tst_alarmpopup.moc"
