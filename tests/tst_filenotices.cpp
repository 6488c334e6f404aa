// The notices about station files: one window for the notices of a kind at any number, each
// showing its whole text and every line of its list whole, paths never broken at a dot, on a
// screen of the usual size and on a wide one.

#include <functional>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include "brokenfile.h"
#include "filenoticebox.h"
#include "filenotices.h"
#include "heldfileswindow.h"
#include "rowjournal.h"

namespace {

QList<FileNoticeBox *> openBoxes()
{
    QList<FileNoticeBox *> out;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<FileNoticeBox *>(w); box && box->isVisible())
            out << box;
    }
    return out;
}

void closeAll()
{
    for (FileNoticeBox *box : openBoxes())
        box->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

BrokenFile::Notice segmentNotice(int n)
{
    const QString file = QStringLiteral("/srv/station/journal/%1.seg").arg(n, 6, 10, QLatin1Char('0'));
    return { file, file + QStringLiteral(".20261217-101500.broken"), BrokenFile::Kind::SegmentKeptAside,
             QStringLiteral("more than 64 row journal segments were left; none of its rows is taken") };
}

// The lines the label lays its shown text out in, at its width.
QStringList laidLines(const QLabel *label)
{
    const QString text = label->text();
    QTextLayout layout(text, label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label->contentsRect().width());
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

// The station's window: a style sheet of its own, which notice boxes inherit.
void styleAsStation(QWidget *window)
{
    window->setStyleSheet(QStringLiteral("background-color: rgb(205, 240, 255);"));
}

// A window on the screen of this index (0: 800 wide, 1: 1600 wide), shown.
void showOn(QWidget *window, int screen, const QSize &size)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    QVERIFY(screen < screens.size());
    const QRect area = screens.at(screen)->availableGeometry();
    window->setGeometry(QRect(area.topLeft() + QPoint(20, 20), size.boundedTo(area.size() - QSize(40, 40))));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->screen(), screens.at(screen));
}

void screenRows(const std::function<void(const QString &, int)> &row)
{
    row(QStringLiteral("800 px"), 0);
    row(QStringLiteral("1600 px"), 1);
}

} // namespace

class tst_FileNotices : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void oneWindowAKind_data();
    void oneWindowAKind();
    void wholeTextShown_data();
    void wholeTextShown();
    void namesShownWhole_data();
    void namesShownWhole();
    void heldFilesNeverBrokenAtADot();
    void journalSegmentsSetAside_data();
    void journalSegmentsSetAside();
};

void tst_FileNotices::init()
{
    // A box sizes itself without Qt's complaints.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("Negative sizes|not possible")));
}

void tst_FileNotices::cleanup()
{
    closeAll();
    BrokenFile::takeNotices();
}

void tst_FileNotices::oneWindowAKind_data()
{
    QTest::addColumn<int>("first"); // notices before the window is shown
    QTest::addColumn<int>("later"); // notices that come while it is open
    QTest::newRow("one") << 1 << 0;
    QTest::newRow("one, then one more") << 1 << 1;
    QTest::newRow("500") << 500 << 0;
    QTest::newRow("10,000") << 10000 << 0;
    QTest::newRow("10,000, then 10,000 more") << 10000 << 10000;
}

// Journal segments set aside at any number: one window with their count and names, the window
// answering meanwhile, and a segment told as a segment.
void tst_FileNotices::oneWindowAKind()
{
    QFETCH(int, first);
    QFETCH(int, later);
    QWidget window;
    styleAsStation(&window);
    window.resize(800, 600);
    window.show();
    FileNotices notices(&window);
    int n = 0;
    for (; n < first; ++n)
        BrokenFile::addNotice(segmentNotice(n));
    notices.showPending();
    // The window answers: a timer fires while the notice is up.
    bool fired = false;
    QTimer::singleShot(0, &window, [&fired] { fired = true; });
    QTRY_VERIFY(fired);
    for (; n < first + later; ++n)
        BrokenFile::addNotice(segmentNotice(n));
    notices.showPending();

    const QList<FileNoticeBox *> boxes = openBoxes();
    QCOMPARE(boxes.size(), 1);
    FileNoticeBox *box = boxes.first();
    QCOMPARE(box, notices.noticeBox(BrokenFile::Kind::SegmentKeptAside));
    QCOMPARE(box->windowModality(), Qt::NonModal);
    QVERIFY2(!box->text().contains(QStringLiteral("a new one was started")), qPrintable(box->text()));
    QVERIFY2(box->text().contains(QStringLiteral("row journal segment")), qPrintable(box->text()));
    if (n == 1) {
        QVERIFY(box->text().startsWith(QStringLiteral("The row journal segment ") + segmentNotice(0).file));
        QCOMPARE(box->nameCount(), 0);
    } else {
        QVERIFY2(box->text().startsWith(QString::number(n) + QLatin1Char(' ')), qPrintable(box->text()));
        QCOMPARE(box->nameCount(), n);
        const QStringList names = box->names();
        QVERIFY(names.first().startsWith(segmentNotice(0).file));
        QVERIFY(names.last().contains(segmentNotice(n - 1).keptAs));
        // The list scrolls: it shows a few rows, not thousands.
        QVERIFY(box->nameList()->height() < 400);
        QVERIFY(box->nameList()->isVisible());
    }
    QTimer::singleShot(0, &window, [&fired] { fired = false; });
    QTRY_VERIFY(!fired);
}

void tst_FileNotices::wholeTextShown_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("keptAs");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("ends"); // the text's last words
    QTest::addColumn<int>("screen");

    const QString deep = QStringLiteral("/home/operator/stations/quorvalent-north-building/program");
    struct Case
    {
        const char *name;
        QString file;
        QString keptAs;
        BrokenFile::Kind kind;
        QString detail;
        QString ends;
    };
    const QList<Case> cases {
        { "disk full", deep + QStringLiteral("/log/log127.0.0.1.db"), QString(), BrokenFile::Kind::DiskFull,
          QStringLiteral("No space left on device"), QStringLiteral("until space is freed.") },
        { "mail queue kept aside", deep + QStringLiteral("/mail.queue"),
          deep + QStringLiteral("/mail.queue.20261217-101500.broken"), BrokenFile::Kind::KeptAside, QString(),
          QStringLiteral("a new one was started.") },
        { "day file kept aside, path wider than the screen",
          deep + deep + deep + deep + QStringLiteral("/data/2026/12/17/127.77.0.1.db"),
          deep + deep + deep + deep
              + QStringLiteral("/data/2026/12/17/127.77.0.1.db.20261217-101500-2.broken"),
          BrokenFile::Kind::KeptAside, QString(), QStringLiteral("a new one was started.") },
        { "segment", deep + QStringLiteral("/journal/000017.seg"),
          deep + QStringLiteral("/journal/000017.seg.20261217-101500.broken"),
          BrokenFile::Kind::SegmentKeptAside,
          QStringLiteral("a record of an unknown form; its sound records are taken"),
          QStringLiteral("its sound records are taken).") },
    };
    screenRows([&](const QString &screenName, int screen) {
        for (const Case &c : cases)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(c.name), screenName)))
                << c.file << c.keptAs << int(c.kind) << c.detail << c.ends << screen;
    });
}

// The label shows all of the text (its height holds every line at its width), the box holds the
// label, and no path is broken at a dot; a path that fits a line stays on one.
void tst_FileNotices::wholeTextShown()
{
    QFETCH(QString, file);
    QFETCH(QString, keptAs);
    QFETCH(int, kind);
    QFETCH(QString, detail);
    QFETCH(QString, ends);
    QFETCH(int, screen);
    QWidget window;
    styleAsStation(&window);
    showOn(&window, screen, QSize(1024, 700));
    FileNotices notices(&window);
    BrokenFile::addNotice({ file, keptAs, BrokenFile::Kind(kind), detail });
    notices.showPending();
    FileNoticeBox *box = notices.noticeBox(BrokenFile::Kind(kind));
    QVERIFY(box);
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QVERIFY2(box->text().endsWith(ends), qPrintable(box->text()));
    QVERIFY(box->text().contains(file));
    QLabel *label = box->noticeLabel();
    QVERIFY(label->isVisible());
    QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
             qPrintable(
                 QStringLiteral("%1 > %2").arg(label->heightForWidth(label->width())).arg(label->height())));
    const QRect inBox(label->mapTo(box, QPoint(0, 0)), label->size());
    QVERIFY2(box->rect().contains(inBox),
             qPrintable(QStringLiteral("label %1x%2+%3+%4 in a box %5 wide")
                            .arg(inBox.width())
                            .arg(inBox.height())
                            .arg(inBox.x())
                            .arg(inBox.y())
                            .arg(box->width())));
    QVERIFY(box->frameGeometry().width() <= box->screen()->availableGeometry().width());
    const QStringList lines = laidLines(label);
    QVERIFY(!lines.isEmpty());
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QString line = QString(lines.at(i)).remove(QChar(0x2060));
        const QChar next = lines.at(i + 1).isEmpty() ? QChar() : lines.at(i + 1).at(0);
        // A line that ends inside a path ends after a "/".
        if (!line.endsWith(QLatin1Char(' ')) && !next.isSpace())
            QVERIFY2(line.endsWith(QLatin1Char('/')), qPrintable(lines.join(QStringLiteral(" | "))));
    }
    const int width = label->contentsRect().width();
    const QFontMetrics metrics = label->fontMetrics();
    for (const QString &p : { file, keptAs }) {
        if (p.isEmpty() || metrics.horizontalAdvance(p) > width)
            continue;
        bool onOne = false;
        for (const QString &line : lines)
            onOne = onOne || QString(line).remove(QChar(0x2060)).contains(p);
        QVERIFY2(onOne, qPrintable(p + QStringLiteral(" : ") + lines.join(QStringLiteral(" | "))));
    }
}

void tst_FileNotices::namesShownWhole_data()
{
    QTest::addColumn<int>("screen");
    QTest::addColumn<int>("count");
    screenRows([](const QString &screenName, int screen) {
        QTest::newRow(qPrintable(QStringLiteral("3, %1").arg(screenName))) << screen << 3;
        QTest::newRow(qPrintable(QStringLiteral("500, %1").arg(screenName))) << screen << 500;
    });
}

// Files that could not be kept aside, each with its reason: the list in the box shows every line
// whole, a line wider than the list wrapped on the next, none cut at the box's edge.
void tst_FileNotices::namesShownWhole()
{
    QFETCH(int, screen);
    QFETCH(int, count);
    const QString deep
        = QStringLiteral("/home/operator/stations/quorvalent-north-building/program/data/2026/12");
    QWidget window;
    styleAsStation(&window);
    showOn(&window, screen, QSize(1200, 700));
    FileNotices notices(&window);
    for (int n = 0; n < count; ++n) {
        const QString file = deep + QStringLiteral("/17/127.77.0.%1.db").arg(n);
        BrokenFile::addNotice({ file, file + QStringLiteral(".20261217-101500.broken"),
                                BrokenFile::Kind::NotKeptAside,
                                QStringLiteral("Permission denied: the directory %1 refuses a new name (%2)")
                                    .arg(deep, QStringLiteral("reason %1 shown whole").arg(n)) });
    }
    notices.showPending();
    FileNoticeBox *box = notices.noticeBox(BrokenFile::Kind::NotKeptAside);
    QVERIFY(box);
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QCOMPARE(box->nameCount(), count);
    QPlainTextEdit *list = box->nameList();
    QVERIFY(list->isVisible());
    const QRect inBox(list->mapTo(box, QPoint(0, 0)), list->size());
    QVERIFY(box->rect().contains(inBox));
    QVERIFY(box->frameGeometry().width() <= box->screen()->availableGeometry().width());
    // The list scrolls up and down, never sideways.
    QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
    QVERIFY(list->height() < 400);
    // Each line as it was told, laid out within the list's width.
    const QStringList lines = list->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines, box->names());
    const int width = list->viewport()->width();
    int wrapped = 0;
    // The first lines, laid out as the list lays out those it shows.
    int laidOut = 0;
    for (QTextBlock block = list->document()->begin(); block.isValid() && laidOut < 20;
         block = block.next()) {
        QVERIFY2(block.text().endsWith(QStringLiteral("shown whole))")), qPrintable(block.text()));
        list->document()->documentLayout()->blockBoundingRect(block);
        const QTextLayout *layout = block.layout();
        QVERIFY(layout && layout->lineCount() > 0);
        ++laidOut;
        for (int i = 0; i < layout->lineCount(); ++i)
            QVERIFY2(
                layout->lineAt(i).naturalTextWidth() <= width,
                qPrintable(QStringLiteral("%1 > %2").arg(layout->lineAt(i).naturalTextWidth()).arg(width)));
        wrapped += layout->lineCount() > 1 ? 1 : 0;
    }
    QCOMPARE(laidOut, std::min(count, 20));
    // These lines are wider than any box on these screens.
    QVERIFY(wrapped > 0);
}

// The window of awaited files shows each file whole on its line when it fits, never broken at a dot.
void tst_FileNotices::heldFilesNeverBrokenAtADot()
{
    const QString dir = QStringLiteral("/home/operator/stations/quorvalent-north-building/program.2026.12");
    const QStringList files { dir + QStringLiteral("/device.db"),
                              dir + QStringLiteral("/smtp.user.20261217.db") };
    HeldFilesWindow window;
    window.showFiles(files);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (const QString &file : files)
        QVERIFY(window.text().contains(file));
    auto *label = window.findChild<QLabel *>(QStringLiteral("heldFilesLabel"));
    QVERIFY(label);
    QVERIFY(label->heightForWidth(label->width()) <= label->height());
    QStringList lines;
    for (const QString &paragraph : label->text().split(QLatin1Char('\n'))) {
        QLabel one(paragraph);
        one.setFont(label->font());
        one.setWordWrap(true);
        one.resize(label->width(), 100);
        lines += laidLines(&one);
    }
    for (const QString &file : files) {
        if (label->fontMetrics().horizontalAdvance(file) > label->contentsRect().width())
            continue;
        bool onOne = false;
        for (const QString &line : std::as_const(lines))
            onOne = onOne || QString(line).remove(QChar(0x2060)).contains(file);
        QVERIFY2(onOne, qPrintable(lines.join(QStringLiteral(" | "))));
    }
}

void tst_FileNotices::journalSegmentsSetAside_data()
{
    QTest::addColumn<int>("segments");
    QTest::newRow("500") << 500;
    QTest::newRow("10,000") << 10000;
}

// A row journal left with many segments sets aside what it does not read: one window tells them all,
// as segments.
void tst_FileNotices::journalSegmentsSetAside()
{
    QFETCH(int, segments);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (int n = 1; n <= segments; ++n) {
        QFile segment(dir.filePath(QStringLiteral("rows-%1.journal").arg(n, 6, 10, QLatin1Char('0'))));
        QVERIFY(segment.open(QIODevice::WriteOnly));
    }
    {
        RowJournal journal(dir.path());
        journal.load();
    }
    const int setAside = int(QDir(dir.path()).entryList({ QStringLiteral("*.broken") }, QDir::Files).size());
    QVERIFY(setAside >= segments - RowJournal::kMaxLoadSegments);
    QWidget window;
    window.show();
    FileNotices notices(&window);
    notices.showPending();
    const QList<FileNoticeBox *> boxes = openBoxes();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first(), notices.noticeBox(BrokenFile::Kind::SegmentKeptAside));
    QCOMPARE(boxes.first()->nameCount(), setAside);
    QVERIFY(!boxes.first()->text().contains(QStringLiteral("a new one was started")));
    bool fired = false;
    QTimer::singleShot(0, &window, [&fired] { fired = true; });
    QTRY_VERIFY(fired);
}

// Two screens side by side: the usual one and a wide one, on which QMessageBox holds itself
// narrower than the screen.
int main(int argc, char *argv[])
{
    QTemporaryFile screens(QDir::tempPath() + QStringLiteral("/screens-XXXXXX.json"));
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if ((platform.isEmpty() || platform == "offscreen") && screens.open()) {
        screens.write(R"({ "screens": [
            { "name": "usual", "x": 0, "y": 0, "width": 800, "height": 800,
              "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 },
            { "name": "wide", "x": 800, "y": 0, "width": 1600, "height": 1000,
              "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] })");
        screens.flush();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens.fileName()));
    }
    QApplication app(argc, argv);
    tst_FileNotices test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_filenotices.moc"
