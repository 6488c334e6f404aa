// Where the alarm pop-up rests over open dialogs: beside a dialog where the
// screen has room, otherwise over none of its buttons, labels, fields,
// pickers and title bar where such a place exists, and over the fewest of
// them (none at its start) where none does. The dialogs are laid out as
// made-up tables and as the station's own dialogs at several screen sizes.

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include "adminfixture.h"
#include "brisvelhomemsg.h"
#include "datalogform.h"
#include "emailsetdialog.h"
#include "eventlogform.h"
#include "inital.h"
#include "popupplacement.h"
#include "systemsetdialog.h"
#include "usercontrolform.h"
#include "usersetdialog.h"

Q_DECLARE_METATYPE(PopupPlacement::Dialog)

namespace {

const QSize kPopup(252, 172);
// As the placement keeps free around buttons and fields.
constexpr int kMargin = 6;
constexpr int kTitle = 20;

QString rectText(const QRect &r)
{
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

// The station's status bar at the bottom of the screen, and the pop-up's corner above it.
QRect statusBarOf(const QRect &screen)
{
    return QRect(screen.left(), screen.bottom() - 21, screen.width(), 22);
}

QPoint cornerOf(const QRect &screen)
{
    return QPoint(screen.right() + 1 - kPopup.width(), statusBarOf(screen).top() - kPopup.height());
}

// A made-up dialog in frame (its title bar kTitle high inside it):
// "form": a column of labels beside their fields, OK and Cancel below;
// "log": a label and a picker above a table, buttons above the table at the right;
// "dense": rows of labels and fields with no room between them.
PopupPlacement::Dialog madeUp(const QString &kind, const QRect &frame)
{
    PopupPlacement::Dialog d;
    d.frame = frame;
    const QRect inner = frame.adjusted(1, kTitle, -1, -1);
    d.fields << QRect(frame.left(), frame.top(), frame.width(), kTitle);
    if (kind == QLatin1String("form") || kind == QLatin1String("dense")) {
        const int step = kind == QLatin1String("form") ? 40 : 30;
        for (int y = inner.top() + 10; y + 30 < inner.bottom() - 40; y += step) {
            d.fields << QRect(inner.left() + 10, y, 120, 24);
            d.fields << QRect(inner.left() + 140, y, inner.width() - 150, 24);
        }
        d.buttons << QRect(inner.right() - 180, inner.bottom() - 34, 80, 26)
                  << QRect(inner.right() - 90, inner.bottom() - 34, 80, 26);
    } else {
        d.fields << QRect(inner.left() + 10, inner.top() + 10, 40, 22)
                 << QRect(inner.left() + 56, inner.top() + 10, 100, 22);
        d.buttons << QRect(inner.right() - 250, inner.top() + 10, 76, 26)
                  << QRect(inner.right() - 166, inner.top() + 10, 76, 26)
                  << QRect(inner.right() - 82, inner.top() + 10, 76, 26);
        d.views << QRect(inner.left() + 10, inner.top() + 50, inner.width() - 20, inner.height() - 60);
        d.fields << QRect(inner.left() + 10, inner.top() + 50, inner.width() - 20, 26); // its header
    }
    return d;
}

int touched(const QRect &place, const QList<QRect> &rects, int margin = kMargin)
{
    int n = 0;
    for (const QRect &r : rects)
        n += place.intersects(r.adjusted(-margin, -margin, margin, margin)) ? 1 : 0;
    return n;
}

// The left end of each field, as the placement takes it.
QList<QRect> startsOf(const QList<QRect> &fields)
{
    QList<QRect> out;
    for (const QRect &r : fields)
        out << QRect(r.topLeft(), QSize(std::max(r.width() / 3, std::min(r.width(), 48)), r.height()));
    return out;
}

QList<QRect> all(const QList<PopupPlacement::Dialog> &dialogs,
                 const std::function<QList<QRect>(const PopupPlacement::Dialog &)> &part)
{
    QList<QRect> out;
    for (const PopupPlacement::Dialog &d : dialogs)
        out += part(d);
    return out;
}

// A place for the pop-up on the screen outside every dialog's frame and the status bar.
bool roomBeside(const QRect &screen, const QList<PopupPlacement::Dialog> &dialogs)
{
    QList<QRect> frames
        = all(dialogs, [](const PopupPlacement::Dialog &d) { return QList<QRect> { d.frame }; });
    frames << statusBarOf(screen);
    for (int y = screen.top(); y + kPopup.height() <= screen.bottom() + 1; y += 2) {
        for (int x = screen.left(); x + kPopup.width() <= screen.right() + 1; x += 2) {
            if (touched(QRect(QPoint(x, y), kPopup), frames, 0) == 0)
                return true;
        }
    }
    return false;
}

// Looked for place by place on a grid: the fewest fields a place on the
// screen touches without touching a button, and whether one of those places
// touches none of them at its start.
struct Fewest
{
    int fields = INT_MAX;
    bool startsFree = false;
};

Fewest fewestFields(const QRect &screen, const QList<QRect> &buttons, const QList<QRect> &fields)
{
    const QList<QRect> starts = startsOf(fields);
    Fewest fewest;
    for (int y = screen.top(); y + kPopup.height() <= screen.bottom() + 1; y += 4) {
        for (int x = screen.left(); x + kPopup.width() <= screen.right() + 1; x += 4) {
            const QRect place(QPoint(x, y), kPopup);
            if (touched(place, buttons) > 0)
                continue;
            const int n = touched(place, fields);
            const bool free = touched(place, starts) == 0;
            if (n < fewest.fields)
                fewest = { n, free };
            else if (n == fewest.fields)
                fewest.startsFree = fewest.startsFree || free;
        }
    }
    return fewest;
}

// What the pop-up must keep to over these dialogs; empty when it does.
QString judge(const QRect &screen, const QList<PopupPlacement::Dialog> &dialogs, const QRect &place)
{
    if (!screen.contains(place))
        return QStringLiteral("off the screen");
    if (roomBeside(screen, dialogs)) {
        for (const PopupPlacement::Dialog &d : dialogs) {
            if (place.intersects(d.frame))
                return QStringLiteral("over a dialog at %1 with room beside it").arg(rectText(d.frame));
        }
        return QString();
    }
    const QList<QRect> buttons = all(dialogs, [](const PopupPlacement::Dialog &d) { return d.buttons; });
    const QList<QRect> fields = all(dialogs, [](const PopupPlacement::Dialog &d) { return d.fields; });
    if (const int n = touched(place, buttons))
        return QStringLiteral("over %1 buttons").arg(n);
    const Fewest fewest = fewestFields(screen, buttons, fields);
    const int n = touched(place, fields);
    if (n > fewest.fields)
        return QStringLiteral("over %1 fields where %2 would do").arg(n).arg(fewest.fields);
    if (fewest.startsFree && touched(place, startsOf(fields)) > 0)
        return QStringLiteral("over the start of a field");
    return QString();
}

QRect centred(const QRect &screen, const QSize &size)
{
    return QRect(screen.topLeft()
                     + QPoint((screen.width() - size.width()) / 2, (screen.height() - size.height()) / 2),
                 size);
}

QRect overTheCorner(const QRect &screen, const QSize &size)
{
    return QRect(screen.bottomRight() - QPoint(size.width() - 1, size.height() - 1), size);
}

} // namespace

class TestPopupPlacement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void widgetsSortedByKind();
    void madeUpDialogs_data();
    void madeUpDialogs();
    void stationDialogs_data();
    void stationDialogs();
    void noticeOverAnOpenDialog_data();
    void noticeOverAnOpenDialog();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestPopupPlacement::initTestCase()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    AdminFixture::startProgram(m_dir->path());
    AdminFixture::login(QStringLiteral("admin"), 2);
    sSmtp_User_Init();
    sSMS_User_Init();
    // The station's own look, which sizes its dialogs.
    QFile qss(QStringLiteral(":/style.qss"));
    if (qss.open(QIODevice::ReadOnly))
        qApp->setStyleSheet(QString::fromUtf8(qss.readAll()));
}

void TestPopupPlacement::cleanupTestCase()
{
    qApp->setStyleSheet(QString());
    reset_shared_state();
}

// A dialog's widgets as the pop-up weighs them: buttons, fields (labels,
// pickers, headers, group titles, those inside a checkable group), views;
// nothing of a hidden page or of what is scrolled out of sight.
void TestPopupPlacement::widgetsSortedByKind()
{
    QDialog dialog;
    auto *layout = new QVBoxLayout(&dialog);
    auto *group = new QGroupBox(QStringLiteral("Sender"), &dialog);
    group->setCheckable(true);
    auto *groupLayout = new QHBoxLayout(group);
    auto *label = new QLabel(QStringLiteral("Address"), group);
    auto *address = new QLineEdit(group);
    groupLayout->addWidget(label);
    groupLayout->addWidget(address);
    layout->addWidget(group);
    auto *date = new QDateEdit(&dialog);
    date->setCalendarPopup(true);
    layout->addWidget(date);
    auto *tabs = new QTabWidget(&dialog);
    auto *shown = new QLineEdit;
    auto *hidden = new QLineEdit;
    tabs->addTab(shown, QStringLiteral("one"));
    tabs->addTab(hidden, QStringLiteral("two"));
    layout->addWidget(tabs);
    auto *table = new QTableWidget(30, 3, &dialog);
    layout->addWidget(table);
    auto *scroll = new QScrollArea(&dialog);
    auto *inner = new QWidget;
    inner->setFixedSize(200, 2000);
    auto *near = new QLineEdit(inner);
    near->setGeometry(10, 10, 150, 24);
    auto *far = new QLineEdit(inner);
    far->setGeometry(10, 1900, 150, 24);
    scroll->setWidget(inner);
    scroll->setFixedHeight(120);
    layout->addWidget(scroll);
    auto *ok = new QPushButton(QStringLiteral("OK"), &dialog);
    layout->addWidget(ok);
    auto *spacer = new QLabel(&dialog); // no text: nothing to read
    layout->addWidget(spacer);
    dialog.resize(500, 700);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    const PopupPlacement::Dialog d = PopupPlacement::dialogOf(&dialog);
    auto at = [](const QWidget *w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    for (const QWidget *w : std::initializer_list<const QWidget *> { label, address, date, shown, near,
                                                                     table->horizontalHeader() })
        QVERIFY2(std::any_of(d.fields.cbegin(), d.fields.cend(),
                             [&](const QRect &r) { return r.intersects(at(w)); }),
                 qPrintable(w->metaObject()->className()));
    QVERIFY(d.fields.contains(at(address).intersected(dialog.geometry())));
    for (const QWidget *w : std::initializer_list<const QWidget *> { hidden, far, spacer })
        QVERIFY2(std::none_of(d.fields.cbegin(), d.fields.cend(), [&](const QRect &r) { return r == at(w); }),
                 qPrintable(w->metaObject()->className()));
    QVERIFY(d.buttons.contains(at(ok)));
    QVERIFY(std::any_of(d.buttons.cbegin(), d.buttons.cend(),
                        [&](const QRect &r) { return r.intersects(at(tabs->tabBar())); }));
    QVERIFY(d.views.contains(at(table)));
    QVERIFY(d.views.contains(at(scroll)));
    // The group's title with its check box, above what it holds.
    QVERIFY(std::any_of(d.fields.cbegin(), d.fields.cend(), [&](const QRect &r) {
        return at(group).contains(r) && r.bottom() < at(label).top();
    }));
    // A table is a view, not a field.
    QVERIFY(!d.fields.contains(at(table)));
}

void TestPopupPlacement::madeUpDialogs_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QList<PopupPlacement::Dialog>>("dialogs");
    // Where it must be: "beside" the dialogs, or "inside" them (no room beside).
    QTest::addColumn<QString>("where");

    const QRect big(0, 0, 1600, 1000);
    const QRect small(0, 0, 1024, 768);
    const QRect narrow(0, 0, 800, 600);
    auto one = [](const QString &kind, const QRect &frame) { return QList { madeUp(kind, frame) }; };
    QTest::newRow("form, centred, 1600") << big.size() << one("form", centred(big, { 465, 496 })) << "beside";
    QTest::newRow("form over the corner, 1600")
        << big.size() << one("form", overTheCorner(big, { 465, 496 })) << "beside";
    QTest::newRow("form over the corner, 1024")
        << small.size() << one("form", overTheCorner(small, { 465, 496 })) << "beside";
    QTest::newRow("form at the left edge, whole height, 1024")
        << small.size() << one("form", QRect(0, 0, 700, 768)) << "beside";
    QTest::newRow("form at the right edge, no room beside")
        << small.size() << one("form", QRect(100, 0, 924, 768)) << "inside";
    QTest::newRow("form filling the screen") << small.size() << one("form", small) << "inside";
    QTest::newRow("dense form filling the screen") << narrow.size() << one("dense", narrow) << "inside";
    QTest::newRow("log, centred, 1600") << big.size() << one("log", centred(big, { 861, 679 })) << "beside";
    QTest::newRow("log, 1024") << small.size() << one("log", QRect(72, 0, 861, 679)) << "inside";
    QTest::newRow("log filling the screen") << small.size() << one("log", small) << "inside";
    QTest::newRow("log filling the screen, 800") << narrow.size() << one("log", narrow) << "inside";
    QTest::newRow("form over a log, both filling the screen")
        << small.size() << QList { madeUp("log", small), madeUp("form", small) } << "inside";
    QTest::newRow("small form over a log filling the screen")
        << small.size() << QList { madeUp("log", small), madeUp("form", centred(small, { 400, 300 })) }
        << "inside";
    QTest::newRow("two forms side by side, room below")
        << big.size()
        << QList { madeUp("form", QRect(0, 0, 800, 700)), madeUp("form", QRect(800, 0, 800, 700)) }
        << "beside";
}

void TestPopupPlacement::madeUpDialogs()
{
    QFETCH(QSize, screen);
    QFETCH(QList<PopupPlacement::Dialog>, dialogs);
    QFETCH(QString, where);
    const QRect area(QPoint(0, 0), screen);
    QCOMPARE(roomBeside(area, dialogs), where == QLatin1String("beside"));
    const QRect place(PopupPlacement::place(area, kPopup, cornerOf(area), statusBarOf(area), dialogs),
                      kPopup);
    const QString fault = judge(area, dialogs, place);
    QVERIFY2(fault.isEmpty(), qPrintable(fault + QStringLiteral(" at ") + rectText(place)));
    // Nothing open: its corner.
    QCOMPARE(PopupPlacement::place(area, kPopup, cornerOf(area), statusBarOf(area), {}), cornerOf(area));
}

void TestPopupPlacement::stationDialogs_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QSize>("screen");
    // "own": its own size, centred; "corner": its own size, over the pop-up's
    // corner; "whole": filling the screen.
    QTest::addColumn<QString>("where");
    for (const char *dialog :
         { "Email Set", "Data Log", "Event Log", "User Manage", "Add User", "System Setting" }) {
        for (const QSize &screen : { QSize(800, 600), QSize(1024, 768), QSize(1600, 1000) }) {
            for (const char *where : { "own", "corner", "whole" }) {
                QTest::newRow(qPrintable(QStringLiteral("%1, %2x%3, %4")
                                             .arg(QLatin1String(dialog))
                                             .arg(screen.width())
                                             .arg(screen.height())
                                             .arg(QLatin1String(where))))
                    << QString::fromLatin1(dialog) << screen << QString::fromLatin1(where);
            }
        }
    }
}

namespace {

std::unique_ptr<QDialog> stationDialog(const QString &name)
{
    if (name == QLatin1String("Email Set"))
        return std::make_unique<EmailSetDialog>();
    if (name == QLatin1String("Data Log"))
        return std::make_unique<DataLogForm>();
    if (name == QLatin1String("Event Log"))
        return std::make_unique<EventLogForm>();
    if (name == QLatin1String("User Manage"))
        return std::make_unique<UserControlForm>();
    if (name == QLatin1String("Add User"))
        return std::make_unique<UserSetDialog>();
    return std::make_unique<SystemSetDialog>();
}

} // namespace

// The dialog laid out as shown, its labels, fields, pickers and buttons
// found among its widgets: the pop-up keeps to the rules over it.
void TestPopupPlacement::stationDialogs()
{
    QFETCH(QString, dialog);
    QFETCH(QSize, screen);
    QFETCH(QString, where);
    const QRect area(QPoint(0, 0), screen);
    std::unique_ptr<QDialog> d = stationDialog(dialog);
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    // The frame where it is wanted, as the window system frames it.
    const QMargins frameMargins(d->geometry().left() - d->frameGeometry().left(),
                                d->geometry().top() - d->frameGeometry().top(),
                                d->frameGeometry().right() - d->geometry().right(),
                                d->frameGeometry().bottom() - d->geometry().bottom());
    const QSize own = d->frameGeometry().size().boundedTo(screen);
    QRect frame = area;
    if (where == QLatin1String("own"))
        frame = centred(area, own);
    else if (where == QLatin1String("corner"))
        frame = overTheCorner(area, own);
    d->setGeometry(frame.marginsRemoved(frameMargins));
    QApplication::processEvents();
    const QRect inner = d->geometry();
    QVERIFY2(area.contains(d->frameGeometry()), qPrintable(rectText(d->frameGeometry())));

    const PopupPlacement::Dialog layout = PopupPlacement::dialogOf(d.get());
    // Its title bar above it, its labels and pickers among its fields.
    QVERIFY(layout.frame.contains(inner));
    QVERIFY(layout.frame.top() < inner.top());
    QVERIFY(layout.fields.contains(QRect(layout.frame.left(), layout.frame.top(), layout.frame.width(),
                                         inner.top() - layout.frame.top())));
    int labels = 0;
    for (const QLabel *label : d->findChildren<QLabel *>()) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        ++labels;
        const QRect r(label->mapToGlobal(QPoint(0, 0)), label->size());
        QVERIFY2(layout.fields.contains(r.intersected(inner)), qPrintable(label->objectName()));
    }
    for (const QWidget *picker : d->findChildren<QWidget *>()) {
        if (!picker->isVisible()
            || !(qobject_cast<const QDateEdit *>(picker) || qobject_cast<const QComboBox *>(picker)))
            continue;
        const QRect r(picker->mapToGlobal(QPoint(0, 0)), picker->size());
        QVERIFY2(layout.fields.contains(r.intersected(inner)), qPrintable(picker->objectName()));
    }
    QVERIFY(!layout.buttons.isEmpty());
    if (dialog != QLatin1String("User Manage"))
        QVERIFY(labels > 0);

    const QRect place(PopupPlacement::place(area, kPopup, cornerOf(area), statusBarOf(area), { layout }),
                      kPopup);
    const QString fault = judge(area, { layout }, place);
    QVERIFY2(fault.isEmpty(), qPrintable(fault + QStringLiteral(" at ") + rectText(place)));
}

void TestPopupPlacement::noticeOverAnOpenDialog_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::newRow("Email Set") << "Email Set";
    QTest::newRow("Data Log") << "Data Log";
    QTest::newRow("Event Log") << "Event Log";
    QTest::newRow("Add User") << "Add User";
}

// The notice itself over a modal dialog on this screen: clear of each of its
// labels, pickers and fields, beside it where there is room.
void TestPopupPlacement::noticeOverAnOpenDialog()
{
    QFETCH(QString, dialog);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    std::unique_ptr<QDialog> d = stationDialog(dialog);
    d->setWindowModality(Qt::ApplicationModal);
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    // At its own size in the middle, where it leaves no room beside it.
    d->setGeometry(centred(area, d->size().expandedTo(QSize(area.width() - 200, 0)).boundedTo(area.size())));
    QApplication::processEvents();
    QCOMPARE(QApplication::activeModalWidget(), d.get());

    BrisvelHomeMsg notice(QStringLiteral("New Event"));
    notice.show();
    QTRY_VERIFY(notice.isVisible());
    QApplication::processEvents();
    const QRect place = notice.frameGeometry();
    const PopupPlacement::Dialog layout = PopupPlacement::dialogOf(d.get());
    const QString fault = judge(area, { layout }, place);
    QVERIFY2(fault.isEmpty(), qPrintable(fault + QStringLiteral(" at ") + rectText(place)));
    for (const QWidget *w : d->findChildren<QWidget *>()) {
        const bool label
            = qobject_cast<const QLabel *>(w) && !static_cast<const QLabel *>(w)->text().isEmpty();
        const bool field = qobject_cast<const QLineEdit *>(w) || qobject_cast<const QDateEdit *>(w)
            || qobject_cast<const QComboBox *>(w) || qobject_cast<const QPushButton *>(w);
        if (!w->isVisible() || !(label || field))
            continue;
        const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
        if (fewestFields(area, layout.buttons, layout.fields).fields == 0)
            QVERIFY2(
                !place.intersects(r),
                qPrintable(
                    QStringLiteral("%1 at %2 under %3").arg(w->objectName(), rectText(r), rectText(place))));
    }
    d->close();
}

QTEST_MAIN(TestPopupPlacement)
#include "tst_popupplacement.moc"
