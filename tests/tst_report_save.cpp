// Save As of the log viewers on a full file system: the file there before is kept, and the failure
// is said.

#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "modalanswer.h"
#include "reportoutput.h"
#include "reportprogress.h"
#include "smalldisk.h"

namespace {

QByteArray bytesOf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// Runs in its own mount namespace on a small tmpfs at disk; kind "full": the disk is full before the
// save, "fills": the export is larger than the room left.
int fullDiskChild(const QString &disk, const QString &kind)
{
    const QString file = disk + QStringLiteral("/export.txt");
    QByteArray before;
    for (int i = 0; i < 200; ++i)
        before += "an earlier export, line " + QByteArray::number(i) + '\n';
    {
        QFile old(file);
        if (!old.open(QIODevice::WriteOnly) || old.write(before) != before.size() || !old.flush()) {
            std::printf("old file not written\n");
            return 1;
        }
    }
    if (kind == QLatin1String("full")) {
        QFile filler(disk + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
    }
    ReportProgress::setShowAfter(600000);
    constexpr qsizetype kRows = 20000;
    const ReportProgress::RowReader reader = [](qsizetype first, qsizetype count, bool *) {
        ReportProgress::Rows rows;
        for (qsizetype i = first; i < first + count; ++i)
            rows << ReportProgress::Row { QStringLiteral("2026-12-17 10:00:00"), QString::number(i),
                                          QStringLiteral("Battery fault") };
        return rows;
    };
    BoxSeen box;
    answerNextBox(QMessageBox::Ok, &box);
    ReportOutput::saveText(
        nullptr, file, { QStringLiteral("Date/Time,Row,Event") }, kRows, reader,
        [](const ReportProgress::Row &row) { return row.join(QLatin1Char(',')); }, true);
    QStringList others = QDir(disk).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    others.removeAll(QStringLiteral("export.txt"));
    others.removeAll(QStringLiteral("filler"));
    std::printf("said %d\n", box.seen ? 1 : 0);
    std::printf("text %s\n", qPrintable(box.text));
    std::printf("old kept %d\n", bytesOf(file) == before ? 1 : 0);
    std::printf("leftovers %d %s\n", int(others.size()), qPrintable(others.join(QLatin1Char(' '))));
    std::printf("child done\n");
    std::fflush(stdout);
    return 0;
}

} // namespace

class TstReportSave : public QObject
{
    Q_OBJECT

private slots:
    void fullDiskKeepsOldFile_data();
    void fullDiskKeepsOldFile();
    void finishedSaveReplaces();
};

void TstReportSave::fullDiskKeepsOldFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("disk full before") << "full";
    QTest::newRow("disk fills while saving") << "fills";
}

void TstReportSave::fullDiskKeepsOldFile()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const SmallDiskChild child = runOnSmallDisk(dir.filePath(QStringLiteral("disk")), 256,
                                                QStringLiteral("--full-disk-child"), QString(), { kind });
    if (!child.mounted)
        QSKIP(qPrintable("no file system of the test's own can be mounted here: "
                         + QString::fromLocal8Bit(child.said)));
    const QByteArray &out = child.out;
    QVERIFY2(child.finished && child.exitCode == 0, out + child.said);
    QVERIFY2(out.contains("child done"), out.constData());
    QVERIFY2(out.contains("said 1\n"), out.constData());
    QVERIFY2(out.contains("No space left on device"), out.constData());
    QVERIFY2(out.contains("export.txt"), out.constData());
    QVERIFY2(out.contains("old kept 1\n"), out.constData());
    QVERIFY2(out.contains("leftovers 0 \n"), out.constData());
}

// With room, the export replaces the old file whole, keeps its mode and leaves nothing beside it.
void TstReportSave::finishedSaveReplaces()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("export.txt"));
    {
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier export\n");
    }
    QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ReportProgress::setShowAfter(600000);
    ReportOutput::saveText(
        nullptr, file, { QStringLiteral("head") }, 3,
        [](qsizetype first, qsizetype count, bool *) {
            ReportProgress::Rows rows;
            for (qsizetype i = first; i < first + count; ++i)
                rows << ReportProgress::Row { QString::number(i) };
            return rows;
        },
        [](const ReportProgress::Row &row) { return row.join(QLatin1Char(',')); }, true);
    QCOMPARE(bytesOf(file), QByteArray("head\n0\n1\n2\n"));
    const QFileDevice::Permissions mode = QFile::permissions(file);
    QVERIFY(mode.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QVERIFY(!(mode
              & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                 | QFileDevice::WriteOther)));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList { QStringLiteral("export.txt") });
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--full-disk-child") == 0)
        return fullDiskChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TstReportSave tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_report_save.moc"
