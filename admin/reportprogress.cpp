/*
 * Runs report work in slices from a private event loop. run drives a timer whose each tick calls
 * the step once, and the step checks sliceOver to give way after about 20 ms. read wraps a row
 * reader: while the file is held, it keeps a wait clock, shows a waiting text and asks run to
 * pause before the next tick. Once the waits of the whole job reach the lock wait, the range is
 * noted missing instead. The dialog is made only when needed: by show after the show-after delay,
 * or at once by a wait. Missing ranges are merged and kept in order for missingText.
 */
#include "reportprogress.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include "adminstyle.h"

namespace {

constexpr int kSliceMs = 20;
constexpr int kDefaultShowAfterMs = 400;
int showAfterMs = kDefaultShowAfterMs;
constexpr int kPauseMs = 200;
constexpr int kDefaultLockWaitMs = 30000;
int lockWaitMs = kDefaultLockWaitMs;
bool byStation = false; // the reader's last held file was the station's own write

} // namespace

ReportProgress::ReportProgress(QWidget *parent, const QString &title)
    : m_parent(parent)
    , m_title(title)
{
    m_started.start();
}

ReportProgress::~ReportProgress()
{
    delete m_dialog;
}

void ReportProgress::setLockWait(int ms)
{
    // Zero makes a held file count as missing on its first busy read, because no wait is shorter
    // than zero.
    lockWaitMs = ms < 0 ? kDefaultLockWaitMs : ms;
}

void ReportProgress::setShowAfter(int ms)
{
    showAfterMs = ms < 0 ? kDefaultShowAfterMs : ms;
}

int ReportProgress::lockWait()
{
    return lockWaitMs;
}

void ReportProgress::showDialog()
{
    if (m_dialog)
        return;
    m_dialog = new QProgressDialog(m_parent);
    m_dialog->setObjectName(QStringLiteral("reportProgress"));
    m_dialog->setWindowTitle(m_title);
    m_dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    m_dialog->setWindowModality(Qt::WindowModal);
    m_dialog->setStyleSheet(AdminStyle::background());
    m_dialog->setCancelButtonText(tr("Cancel"));
    // Without these, setting the value to the maximum would hide or reset the dialog before run
    // ends.
    m_dialog->setAutoClose(false);
    m_dialog->setAutoReset(false);
    m_dialog->setMinimumDuration(0);
    m_dialog->setMinimumWidth(420);
    // The dialog is the connection's context, so the lambda goes when the dialog is deleted.
    QObject::connect(m_dialog, &QProgressDialog::canceled, m_dialog, [this]() { m_cancelled = true; });
    m_dialog->show();
}

bool ReportProgress::run(const std::function<bool()> &step)
{
    QEventLoop loop;
    QTimer timer;
    bool finished = false;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&]() {
        // Each tick restarts the slice clock that sliceOver measures, before the step runs.
        m_slice.start();
        m_cancelled = m_cancelled || (m_dialog && m_dialog->wasCanceled());
        if (!m_cancelled && step())
            finished = true;
        if (finished || m_cancelled) {
            timer.stop();
            loop.quit();
            return;
        }
        // A Wait from read sets m_pause, so the next tick comes after 200 ms rather than at once;
        // the flag holds for one tick only.
        timer.setInterval(m_pause ? kPauseMs : 0);
        m_pause = false;
    });
    timer.start(0);
    // Returns early also when the program is asked to stop: the work then ends unfinished.
    loop.exec();
    timer.stop();
    // The loop quit without the step finishing or a cancel, so the work counts as cancelled.
    if (!finished && !m_cancelled) {
        m_cancelled = true;
        std::fprintf(stderr, "%s: stopped unfinished\n", qPrintable(m_title));
    }
    if (m_dialog)
        m_dialog->hide();
    return finished && !m_cancelled;
}

bool ReportProgress::sliceOver() const
{
    return m_slice.isValid() && m_slice.elapsed() >= kSliceMs;
}

void ReportProgress::show(const QString &format, qsizetype done, qsizetype total)
{
    // Until showAfterMs have passed since construction, calls do nothing; once the dialog exists,
    // every call updates it.
    if (!m_dialog && m_started.elapsed() < showAfterMs)
        return;
    showDialog();
    // The total is capped to the int range, and the maximum is at least 1: a total of 0 gives
    // maximum 1 and value 0.
    const int max = int(std::min<qsizetype>(total, INT_MAX));
    m_dialog->setMaximum(std::max(max, 1));
    m_dialog->setValue(int(std::clamp<qsizetype>(done, 0, max)));
    m_dialog->setLabelText(format.arg(done).arg(total));
}

ReportProgress::Read ReportProgress::read(const RowReader &reader, qsizetype first, qsizetype count,
                                          Rows *rows)
{
    bool busy = false;
    // Cleared before the call, so the station's wording is used only when heldByStation is called
    // during this read.
    byStation = false;
    *rows = reader(first, count, &busy);
    if (!busy) {
        // The running wait is banked in m_waited, so later waits in the same job count against the
        // same limit.
        if (m_waiting.isValid()) {
            m_waited += m_waiting.elapsed();
            m_waiting.invalidate();
        }
        return Read::Done;
    }
    rows->clear();
    if (!m_waiting.isValid())
        m_waiting.start();
    // For example, 12000 ms waited before and 5000 ms now give 17000: "17 s of at most 30 s" with
    // the default limit.
    const qint64 waited = m_waited + m_waiting.elapsed();
    if (waited < lockWaitMs) {
        showDialog();
        const QString text = byStation
            ? tr("The station is writing the file: waiting for it (%1 s of at most %2 s).")
            : tr("Another program is using the file: waiting for it (%1 s of at most %2 s).");
        m_dialog->setLabelText(text.arg(waited / 1000).arg(lockWaitMs / 1000));
        m_pause = true;
        return Read::Wait;
    }
    // m_waited now holds at least the limit, so every later busy read of this job is noted missing
    // at once.
    m_waited = waited;
    m_waiting.invalidate();
    noteMissing(first, count);
    return Read::Missing;
}

void ReportProgress::heldByStation()
{
    byStation = true;
}

void ReportProgress::noteMissing(qsizetype first, qsizetype count)
{
    if (count <= 0)
        return;
    // A range that starts where the last one ends extends it: (0,1000) then (1000,500) gives
    // (0,1500).
    if (!m_missing.isEmpty() && m_missing.last().first + m_missing.last().second == first) {
        m_missing.last().second += count;
        return;
    }
    m_missing.append({ first, count });
    std::sort(m_missing.begin(), m_missing.end());
}

QString ReportProgress::missingText() const
{
    QStringList runs;
    for (const auto &run : m_missing) {
        // Rows are shown numbered from 1: (5000,200) gives "5001-5200", and a single row gives
        // just its number.
        runs << (run.second == 1 ? QString::number(run.first + 1)
                                 : QStringLiteral("%1-%2").arg(run.first + 1).arg(run.first + run.second));
    }
    return runs.join(QStringLiteral(", "));
}
