/*
 * Tests the curve charts, dial gauges, battery and level widgets and the real-time pages that fill
 * them. Each test drives a widget directly, then checks its accessors and the pixels of an
 * off-screen grab. The helpers install one device as the selected UPS in the shared globals, find
 * child labels and gauges by object name, and count pixels that pass a colour test. A chart learns
 * its plot size only when painted, so most tests resize and grab once before feeding samples.
 * initTestCase resets the shared state and runs the font and info initialisers before any test.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include <QDateTime>

#include <QLabel>
#include <QtMath>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QWriteLocker>
#include <QtTest>

#include "chartform.h"
#include "chartshowform.h"
#include "curvechart.h"
#include "psshowslider.h"
#include "qbattery.h"
#include "screen.h"
#include "widget.h"
#include "datachart.h"
#include "dynamicchart.h"
#include "inital.h"
#include "rtsinglegraphform.h"
#include "rtthreegraphform.h"
#include "threedynamicchart.h"

namespace {

// Replaces the shared device list under data_lock with the one device, then points the selection
// globals at index 0. The lost flag goes to select_dev_lost: singlePage shows that 2 leaves a page
// as it is and 1 clears it.
void setSelected(const _UPS &u, unsigned char lost)
{
    {
        // The inner scope releases the lock before the selection globals are written.
        QWriteLocker locker(&data_lock);
        ups_list = { u };
    }
    Globa.select_dev_index = 0;
    Globa.select_dev_ip = u.ip;
    Globa.select_dev_lost = lost;
}

QString labelText(QWidget *w, const char *name)
{
    auto *l = w->findChild<QLabel *>(QLatin1String(name));
    return l ? l->text() : QStringLiteral("<none>");
}

DataChart *gauge(QWidget *w, const char *name)
{
    // Returns null when no gauge has that name; callers dereference the result directly.
    return w->findChild<DataChart *>(QLatin1String(name));
}

QImage painted(QWidget &w)
{
    // grab() renders the widget without showing it; RGB32 makes every pixel opaque, so it compares
    // equal to an opaque QColor.
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels of a region (clipped to the image) for which test holds.
int countPixels(const QImage &image, const QRect &region, const std::function<bool(QRgb)> &test)
{
    // Clipping keeps pixel() inside the image; QRect's right() and bottom() are inclusive, hence
    // the <= bounds.
    const QRect r = region.intersected(image.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if (test(image.pixel(x, y)))
                ++n;
        }
    }
    return n;
}

bool isDark(QRgb c)
{
    // Black text and dark grid lines fall below 110 on qGray's weighted scale.
    return qGray(c) < 110;
}

// A curve's pen colour somewhere within a pixel of (x, y).
bool penNear(const QImage &image, double x, double y, const QColor &pen)
{
    // A 3 x 3 box centred on the truncated point tolerates the line landing one pixel off; the
    // colour must match exactly, which is why callers turn antialiasing off.
    const QRect around(int(x) - 1, int(y) - 1, 3, 3);
    return countPixels(image, around, [&](QRgb c) { return QColor(c) == pen; }) > 0;
}

// The gauge's colour at radius r and angle a (degrees) about its dial centre.
QColor gaugeAt(const QImage &image, double r, double degrees)
{
    // The dial centre is (width / 2, height - 10), so (150, 190) for a 300 x 200 grab. Angles run
    // anticlockwise from the right and y is subtracted because image rows grow downwards: r 90 at
    // 125 degrees reads pixel (98, 116).
    const double cx = image.width() / 2;
    const double cy = image.height() - 10;
    const double a = qDegreesToRadians(degrees);
    return QColor(image.pixel(int(cx + r * std::cos(a)), int(cy - r * std::sin(a))));
}

} // namespace

class tst_Charts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void curveCountAndTrim();
    void threeCurveChart();
    void curvePixels();
    void timeAxisEndsNow();
    void timeAxisLabelsTheSamples_data();
    void timeAxisLabelsTheSamples();
    void gaugeCover_data();
    void gaugeCover();
    void gaugeLabelsAndValue();
    void gaugePixels();
    void singlePage();
    void tabJustOpenedShowsItsSamples_data();
    void tabJustOpenedShowsItsSamples();
    void threePage();
    void pageHolder();
    void battery();
    void levelSlider();
    void curveScreen();
    void stubs();
};

void tst_Charts::initTestCase()
{
    reset_shared_state();
    sEvent_Init_Font();
    info_init();
}

// Checks that the first sample is stored twice, that the curve keeps only as many samples as fit
// the painted plot, newest first, and that bad indexes and initValue behave.
void tst_Charts::curveCountAndTrim()
{
    DynamicChart chart;
    // Before the first paint the plot has no size: samples are kept for it.
    chart.addData(0, 100);
    QCOMPARE(chart.visibleCount(), 0);
    QCOMPARE(chart.curveSamples(0), QVector<double>({ 100, 100 }));

    chart.resize(390, 300); // plot width 390 - 2 * 30 = 330 -> 66 samples
    chart.grab();
    QCOMPARE(chart.curveSamples(0), QVector<double>({ 100, 100 }));
    QCOMPARE(chart.visibleCount(), int(chart.plotArea().width() / 5));
    const int count = chart.visibleCount();
    QVERIFY(count > 10);

    // After the doubled 230, count + 10 more values push the oldest out, so the curve holds
    // exactly count samples; first() is count + 9, the last value added, because index 0 is the
    // newest.
    chart.addData(1, 230);
    QCOMPARE(chart.curveSamples(1), QVector<double>({ 230, 230 }));
    for (int i = 0; i < count + 10; ++i)
        chart.addData(1, i);
    QCOMPARE(chart.curveSamples(1).size(), count);
    QCOMPARE(chart.curveSamples(1).first(), double(count + 9));

    // Index 7 lies beyond the four curves, and addData drops it without storing anything.
    chart.addData(7, 1); // not a curve: ignored
    chart.initValue();
    for (int k = 0; k < DynamicChart::CurveCount; ++k)
        QCOMPARE(chart.curveSamples(k).size(), 0);
    chart.addData(3, 500); // beyond the scale: kept as given
    QCOMPARE(chart.curveSamples(3), QVector<double>({ 500, 500 }));
    QCOMPARE(chart.sizeHint(), QSize(350, 350));
}

// ThreeDynamicChart has six curves, 0 to 5; index 6 is dropped like an unknown curve.
void tst_Charts::threeCurveChart()
{
    ThreeDynamicChart chart;
    chart.resize(400, 300);
    chart.grab();
    for (int k = 0; k < 6; ++k)
        chart.addData(k, 10 * k);
    for (int k = 0; k < 6; ++k)
        QCOMPARE(chart.curveSamples(k).size(), 2);
    chart.addData(6, 1);
    QCOMPARE(chart.curveSamples(6).size(), 0);
    chart.initValue();
    QCOMPARE(chart.curveSamples(5).size(), 0);
}

void tst_Charts::curvePixels()
{
    // Voltages on the left 0..400 scale, frequencies on the right 0..100 one; the newest
    // samples stand at the right edge of the plot as a vertical stroke.
    ThreeDynamicChart chart;
    chart.setUseAntialiasing(false);
    chart.resize(400, 300);
    chart.grab();
    // The first addData stores 180 twice, so the two newest samples, 220 and 180, share the right
    // edge and draw a stroke from 45 % to 55 %; 50 % lies on it.
    chart.addData(0, 180); // left scale: 45 %
    chart.addData(0, 220); // 55 %
    // The curve holds 90, 70, 70: the stroke at the edge spans 70 % to 90 %, and the line to the
    // older 70 five pixels left stays flat at 70 %, which is what right - 3 checks.
    chart.addData(3, 70); // right scale: 70 %
    chart.addData(3, 90); // 90 %
    const QImage image = painted(chart);
    const QRectF plot = chart.plotArea();
    const auto yAt = [&](double part) { return plot.bottom() - part * plot.height(); };
    // Pens of curve 0 and curve 3.
    const QColor voltage(255, 255, 0);
    const QColor frequency(255, 221, 26);
    QVERIFY(penNear(image, plot.right(), yAt(0.50), voltage));
    QVERIFY(penNear(image, plot.right(), yAt(0.80), frequency));
    QVERIFY(penNear(image, plot.right() - 3, yAt(0.70), frequency));
    // Not where a 0..400 scale would put the frequencies.
    QVERIFY(!penNear(image, plot.right(), yAt(0.20), frequency));
    QVERIFY(!penNear(image, plot.right() - 3, yAt(0.175), frequency));

    // The value labels stand left of the frame, one per grid line, the right ones beside it.
    const QFontMetrics fm(chart.font());
    // Eleven grid lines, i from 0 to 10; each needs dark label pixels in a font-high band centred
    // on it, both left and right of the frame.
    for (int i = 0; i <= 10; ++i) {
        const int y = int(plot.top() + i * plot.height() / 10);
        const QRect left(0, y - fm.height() / 2, int(plot.left()) - 2, fm.height());
        QVERIFY2(countPixels(image, left, isDark) > 3, qPrintable(QString::number(i)));
        const QRect right(int(plot.right()) + 3, y - fm.height() / 2, 60, fm.height());
        QVERIFY2(countPixels(image, right, isDark) > 3, qPrintable(QString::number(i)));
        if (i < 10) {
            const int between = int(plot.top() + (i + 0.5) * plot.height() / 10);
            // A 3-px band halfway between two grid lines must hold no dark pixel, so the labels
            // sit on their lines and not between them.
            QVERIFY(countPixels(image, QRect(0, between - 1, int(plot.left()) - 2, 3), isDark) == 0);
        }
    }
    // The time labels are under the frame.
    QVERIFY(countPixels(image, QRect(int(plot.left()), int(plot.bottom()) + 6, int(plot.width()), 14), isDark)
            > 20);

    // The four-curve chart has every curve on 0..400: 200 V at half the height.
    DynamicChart single;
    single.setUseAntialiasing(false);
    single.resize(400, 300);
    single.grab();
    // 180 and 220 on 0..400 give a stroke from 45 % to 55 % at the right edge; red is curve 3's
    // pen here.
    single.addData(3, 180);
    single.addData(3, 220);
    const QImage one = painted(single);
    const QRectF p = single.plotArea();
    QVERIFY(penNear(one, p.right(), p.bottom() - 0.5 * p.height(), QColor(255, 0, 0)));
    // No right scale.
    QCOMPARE(countPixels(one, QRect(int(p.right()) + 3, int(p.top()), 60, int(p.height())), isDark), 0);
}

// Samples every five seconds from 10:00:00 on, the newest last.
void feedEveryFiveSeconds(CurveChart &chart, int curves, int samples)
{
    // Each sample j carries local time start + 5 s × j, the same for every curve, with value 200 +
    // k; twelve samples end at 10:00:55.
    const qint64 start = QDateTime(QDate(2026, 12, 16), QTime(10, 0, 0)).toMSecsSinceEpoch();
    for (int j = 0; j < samples; ++j) {
        for (int k = 0; k < curves; ++k)
            chart.addData(k, 200 + k, start + 5000 * j);
    }
}

QString clockOf(qint64 msecs)
{
    // Formats in local time, the same zone the start time is built in, so the labels compare
    // directly.
    return QDateTime::fromMSecsSinceEpoch(msecs).toString(QStringLiteral("hh:mm:ss"));
}

void tst_Charts::timeAxisEndsNow()
{
    // The right end of the axis is the newest sample's time.
    DynamicChart chart;
    chart.resize(400, 300);
    chart.grab();
    // The second grab lays out the ticks with samples present; the first only gave the plot its
    // size.
    feedEveryFiveSeconds(chart, 4, 12);
    chart.grab();
    const QVector<CurveChart::TimeTick> ticks = chart.timeTicks();
    QVERIFY(!ticks.isEmpty());
    // Ticks run from the right: the first one sits on the rounded right edge and carries the
    // newest time, 10:00:00 + 11 × 5 s.
    QCOMPARE(ticks.first().x, qRound(chart.plotArea().right()));
    QCOMPARE(ticks.first().label, QStringLiteral("10:00:55"));
    // Without samples the ticks stay, unlabelled.
    chart.initValue();
    chart.grab();
    QVERIFY(!chart.timeTicks().isEmpty());
    for (const CurveChart::TimeTick &tick : chart.timeTicks())
        QVERIFY(tick.label.isEmpty());
}

void tst_Charts::timeAxisLabelsTheSamples_data()
{
    QTest::addColumn<bool>("three");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("samples");
    // The plot of a maximised 1070-px window, a small one, one not yet full.
    QTest::newRow("single wide") << false << QSize(1110, 330) << 400;
    QTest::newRow("single small") << false << QSize(420, 160) << 200;
    QTest::newRow("single filling") << false << QSize(1110, 330) << 60;
    QTest::newRow("three wide") << true << QSize(760, 260) << 400;
    QTest::newRow("three small") << true << QSize(420, 150) << 30;
}

// For each tick, checks that its label is the time of the sample drawn above it and that the label
// box fits under the frame, inside the widget and clear of the previous label.
void tst_Charts::timeAxisLabelsTheSamples()
{
    QFETCH(bool, three);
    QFETCH(QSize, size);
    QFETCH(int, samples);
    std::unique_ptr<CurveChart> chart;
    if (three)
        chart = std::make_unique<ThreeDynamicChart>();
    else
        chart = std::make_unique<DynamicChart>();
    chart->setUseAntialiasing(false);
    chart->resize(size);
    chart->grab();
    feedEveryFiveSeconds(*chart, three ? 6 : 4, samples);
    const QImage image = painted(*chart);
    const QRectF plot = chart->plotArea();
    const QVector<CurveChart::TimeTick> ticks = chart->timeTicks();
    QVERIFY(ticks.size() >= 3);

    // The two newest samples share the right edge (the newest labels it); from
    // there each sample stands 5 px left of the next, 5 s older: the label under
    // a point is that point's time, one second per pixel.
    const qint64 newest = chart->sampleTime(0, 0);
    int labelled = 0;
    QRect previous;
    for (const CurveChart::TimeTick &tick : ticks) {
        QCOMPARE(tick.x, qRound(chart->sampleX(tick.sample)));
        QVERIFY(tick.x >= int(plot.left()) && tick.x <= qRound(plot.right()));
        if (tick.label.isEmpty()) {
            // Only where no sample has come yet, or at the left end where a label would pass the frame.
            const int half = (chart->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 8) / 2;
            QVERIFY(tick.sample >= chart->curveSamples(0).size() || tick.x - half < plot.left());
            continue;
        }
        ++labelled;
        // Samples 0 and 1 share the edge, and sample i ≥ 1 stands 5 × (i - 1) px left of it. A
        // tick 10 px left is sample 3, 15 s older: newest - 5000 - 1000 × 10.
        const int pixels = qRound(plot.right()) - tick.x;
        QCOMPARE(tick.label, clockOf(pixels == 0 ? newest : newest - 5000 - 1000 * pixels));
        QCOMPARE(tick.label, clockOf(chart->sampleTime(0, tick.sample)));
        // Written under its tick, whole, inside the widget, clear of its neighbour.
        const QRect r = chart->timeLabelRect(tick);
        QVERIFY2(chart->rect().contains(r), qPrintable(tick.label));
        // Under the frame, clear of the value labels beside it.
        QVERIFY(r.left() >= int(plot.left()) && r.right() <= int(plot.right()) + 1);
        QVERIFY(r.left() <= tick.x && tick.x <= r.right() + 1);
        QVERIFY(r.top() > plot.bottom());
        QVERIFY(r.height() >= chart->fontMetrics().height());
        // previous starts as a null rectangle, which intersects nothing, so the first label
        // passes.
        QVERIFY(!r.intersects(previous));
        previous = r;
        QVERIFY2(countPixels(image, r, isDark) > 10, qPrintable(tick.label));
        // The bottom three rows of the box must hold fewer dark pixels than the box is wide, e.g.
        // under 60 for a 60-px box.
        QVERIFY2(countPixels(image, QRect(r.left(), r.bottom() - 2, r.width(), 3), isDark) < r.width(),
                 qPrintable(tick.label));
    }
    // Ticks number at least three here, so at least two must carry labels.
    QVERIFY(labelled >= qMin(2, int(ticks.size())));
    // Ten steps or so across a wide plot, as many as fit on a small one.
    if (plot.width() > 800)
        QVERIFY(ticks.size() >= 9 && ticks.size() <= 12);
}

void tst_Charts::gaugeCover_data()
{
    // span is what coverSpan() should return after setValue(value); the rows fit 2560 × (max -
    // value clamped to the range) / (max - min), truncated.
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("span");

    QTest::newRow("50 of 100") << 0.0 << 100.0 << 50.0 << 1280;
    // (100 - 25) / 100 × 2560 = 1920; below the range clamps to min, giving the whole 2560, and
    // above clamps to max, giving 0.
    QTest::newRow("25 of 100") << 0.0 << 100.0 << 25.0 << 1920;
    QTest::newRow("100 of 100") << 0.0 << 100.0 << 100.0 << 0;
    QTest::newRow("below range") << 0.0 << 100.0 << -5.0 << 2560;
    QTest::newRow("above range") << 0.0 << 100.0 << 150.0 << 0;
    // (300 - 230) / 240 × 2560 ≈ 746.7, truncated to 746.
    QTest::newRow("230 of 60-300") << 60.0 << 300.0 << 230.0 << 746;
    // 4294967295 is the reading that a slot set to -1 shows on the pages below.
    QTest::newRow("4294967295 of 0-400") << 0.0 << 400.0 << 4294967295.0 << 0;
}

void tst_Charts::gaugeCover()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, value);
    QFETCH(int, span);
    DataChart g;
    g.setMinValue(min);
    g.setMaxValue(max);
    g.setValue(value);
    // The shown value takes the new value at once and out of range as given; only the cover
    // clamps.
    QCOMPARE(g.getShownValue(), value);
    QCOMPARE(g.coverSpan(), span);
}

void tst_Charts::gaugeLabelsAndValue()
{
    const struct
    {
        double min, max;
        QStringList labels;
    } ranges[] = {
        { 60, 300, { "60", "108", "156", "204", "252", "300" } },
        { 0, 160, { "0", "32", "64", "96", "128", "160" } },
        { 0, 7, { "0", "1", "2", "3", "4", "5" } },
        { 45, 65, { "45", "49", "53", "57", "61", "65" } },
    };
    for (const auto &r : ranges) {
        DataChart g;
        g.setMinValue(r.min);
        g.setMaxValue(r.max);
        QCOMPARE(g.scaleLabels(), r.labels);
    }

    DataChart g;
    // A fresh gauge defaults to 60..300 V.
    QCOMPARE(g.getMinValue(), 60.0);
    QCOMPARE(g.getMaxValue(), 300.0);
    QCOMPARE(g.getUnitText(), QStringLiteral("V"));
    // The step timer moves the shown value 0.5 past the value once, then stops.
    QTRY_COMPARE_WITH_TIMEOUT(g.getShownValue(), 0.5, 10000);
    // A NaN value is stored as 0.
    g.setValue(std::numeric_limits<double>::quiet_NaN());
    QCOMPARE(g.getValue(), 0.0);
    g.setValue(12);
    // A value set later reaches the shown value immediately, without the step timer.
    QCOMPARE(g.getShownValue(), 12.0);
}

void tst_Charts::gaugePixels()
{
    // 300 x 200: R = 150, dial centre (150, 190), sectors of radius 105.
    const QColor green(188, 249, 197);
    const QColor yellow(255, 255, 110);
    const QColor pink(249, 188, 197);
    DataChart g;
    g.resize(300, 200);
    g.setMinValue(0);
    g.setMaxValue(100);
    g.setValue(100);
    QImage image = painted(g);
    // Nothing covered: green from 90 to 170 degrees, yellow 50 to 90, pink 10 to 50.
    QCOMPARE(gaugeAt(image, 90, 125), green);
    QCOMPARE(gaugeAt(image, 90, 160), green);
    QCOMPARE(gaugeAt(image, 90, 60), yellow);
    QCOMPARE(gaugeAt(image, 90, 25), pink);

    // Half the range: the cover runs from 10 to 90 degrees, the green zone stays.
    g.setValue(50);
    image = painted(g);
    QCOMPARE(gaugeAt(image, 90, 125), green);
    QCOMPARE(gaugeAt(image, 90, 160), green);
    // These angles lie inside the 10-to-90-degree cover, so none may show any of the three zone
    // colours.
    for (double a : { 25.0, 60.0, 80.0 }) {
        const QColor c = gaugeAt(image, 90, a);
        QVERIFY2(c != yellow && c != pink && c != green, qPrintable(QString::number(a)));
    }

    // The value box: blue at the bottom centre with the value in white.
    const QRect box(115, 165, 70, 35);
    const auto blue = [](QRgb c) { return qBlue(c) > 200 && qRed(c) < 120 && qGreen(c) < 120; };
    // The box spans x 115 to 184, centred on 150; inset 4 px it holds 62 × 27 = 1674 pixels, of
    // which over 500 must be blue.
    QVERIFY(countPixels(image, box.adjusted(4, 4, -4, -4), blue) > 500);
    const auto white = [](QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; };
    QVERIFY(countPixels(image, box, white) > 10);
    // The strip left of the box holds no blue, so the blue fill does not extend past the value
    // box.
    QCOMPARE(countPixels(image, QRect(0, 165, 110, 35), blue), 0);

    // The scale labels sit outside the ticks: "0" at the left, "100" at the right end.
    const auto darkAround = [&](double degrees) {
        // 0.76 × 150 = 114; adding 14 puts the probe about 15 px outside the tick ends.
        const double r = 0.76 * 150 + 14; // beyond the tick ends at 113
        const double a = qDegreesToRadians(degrees);
        const QPoint at(int(150 + r * std::cos(a)), int(190 - r * std::sin(a)));
        // A 21 x 21 box centred on the probe point.
        return countPixels(image, QRect(at - QPoint(10, 10), QSize(21, 21)), isDark);
    };
    // Six labels 32 degrees apart cover the 160-degree dial from 170 down to 10.
    for (double degrees : { 170.0, 138.0, 106.0, 74.0, 42.0, 10.0 })
        QVERIFY2(darkAround(degrees) > 3, qPrintable(QString::number(degrees)));
}

void tst_Charts::singlePage()
{
    // The asserts below fix the slot mapping: 4 gives the battery voltage in tenths (543 shows
    // 54.3), 15, 25 and 42 give frequencies in tenths, and 27 set to -1 shows as 4294967295.
    _UPS u;
    u.ip = QStringLiteral("10.1.0.1");
    u.values[3] = 100;
    u.values[4] = 543;
    u.values[6] = -5;
    u.values[9] = 230;
    u.values[15] = 503;
    u.values[25] = 499;
    u.values[27] = -1;
    u.values[39] = 120;
    u.values[42] = 500;
    u.values[44] = 221;
    setSelected(u, 0);

    RTSingleGraphForm page;
    page.resize(810, 512);
    page.grab();
    QCOMPARE(labelText(&page, "label_load"), QStringLiteral("Remaining Battery Capacity(%)"));
    QCOMPARE(labelText(&page, "label_bypass_vol"), QStringLiteral("Bypass Voltage(V)"));
    QCOMPARE(gauge(&page, "widget_outload")->getMaxValue(), 160.0);
    QCOMPARE(gauge(&page, "widget_outload")->getUnitText(), QStringLiteral("%"));

    // One refresh stores each curve's first sample twice, as in curveCountAndTrim.
    page.RefreshRtSingleChartInfo();
    QCOMPARE(gauge(&page, "widget_load")->getValue(), 100.0);
    QCOMPARE(gauge(&page, "widget_outload")->getValue(), 120.0);
    QCOMPARE(gauge(&page, "widget_temp")->getValue(), -5.0);
    QCOMPARE(gauge(&page, "widget_input_freq")->getValue(), 50.3);
    QCOMPARE(gauge(&page, "widget_out_freq")->getValue(), 49.9);
    QCOMPARE(gauge(&page, "widget_by_freq")->getValue(), 50.0);
    QCOMPARE(labelText(&page, "value_input"), QStringLiteral("(Current Value:230)"));
    QCOMPARE(labelText(&page, "value_output"), QStringLiteral("(Current Value:4294967295)"));
    QCOMPARE(labelText(&page, "value_batt"), QStringLiteral("(Current Value:54.3)"));
    QCOMPARE(labelText(&page, "value_bypass"), QStringLiteral("(Current Value:221)"));
    auto *curves = page.findChild<DynamicChart *>(QStringLiteral("widget_single"));
    QCOMPARE(curves->curveSamples(2), QVector<double>({ 54.3, 54.3 }));
    QCOMPARE(curves->curveSamples(1).first(), 4294967295.0);
    // A second refresh adds one sample, giving three.
    page.RefreshRtSingleChartInfo();
    QCOMPARE(curves->curveSamples(0).size(), 3);

    // Flag 2 changes nothing; flag 1 clears the page.
    Globa.select_dev_lost = 2;
    page.RefreshRtSingleChartInfo();
    QCOMPARE(curves->curveSamples(0).size(), 3);
    Globa.select_dev_lost = 1;
    page.RefreshRtSingleChartInfo();
    QCOMPARE(curves->curveSamples(0).size(), 0);
    // Clearing also zeroes the gauges and puts "(0)" in the value labels.
    QCOMPARE(gauge(&page, "widget_load")->getValue(), 0.0);
    QCOMPARE(labelText(&page, "value_batt"), QStringLiteral("(0)"));
}

// Checks the three-phase page before and after its info is initialised, its six- and four-curve
// charts, and that a lost device clears the values but keeps the gauge ranges.
void tst_Charts::threePage()
{
    _UPS u;
    u.ip = QStringLiteral("10.1.0.2");
    u.values[4] = 2164;
    u.values[5] = -25;
    u.values[8] = 3;
    u.values[9] = 230;
    u.values[10] = 231;
    u.values[11] = -1;
    u.values[15] = 500;
    u.values[16] = 499;
    u.values[17] = 0;
    u.values[25] = 501;
    u.values[42] = 498;
    setSelected(u, 0);

    RTThreeGraphForm page;
    page.resize(900, 600);
    // Zeroing before any show keeps the gauge defaults.
    page.InitRtChart();
    QCOMPARE(gauge(&page, "widget_input_freq")->getMaxValue(), 300.0);
    QCOMPARE(labelText(&page, "inFre1"), QStringLiteral("(0.0)"));
    QCOMPARE(labelText(&page, "outFre"), QStringLiteral("(0)"));
    // Paint every chart once so that samples are kept.
    auto *tabs = page.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    for (int i = 0; i < 3; ++i) {
        tabs->setCurrentIndex(i);
        page.grab();
    }

    page.InitRTChartFormInfo(true);
    QCOMPARE(labelText(&page, "label_input"), QStringLiteral("Battery Voltage(V)"));
    QCOMPARE(labelText(&page, "label_output"), QStringLiteral("Battery Current(A)"));
    QCOMPARE(gauge(&page, "widget_input_freq")->getMaxValue(), 400.0);
    // 2164 in slot 4 shows as 216.4 and -25 in slot 5 as -2.5, both in tenths.
    QCOMPARE(gauge(&page, "widget_input_freq")->getValue(), 216.4);
    QCOMPARE(gauge(&page, "widget_out_freq")->getMaxValue(), 200.0);
    QCOMPARE(gauge(&page, "widget_out_freq")->getUnitText(), QStringLiteral("A"));
    QCOMPARE(gauge(&page, "widget_out_freq")->getValue(), -2.5);
    QCOMPARE(labelText(&page, "inVol1"), QStringLiteral("(Current Value:230)"));
    QCOMPARE(labelText(&page, "inVol3"), QStringLiteral("(Current Value:4294967295)"));
    // Frequencies are in tenths: slots 15, 16 and 17 give 50, 49.9 and 0; slot 25 gives 50.1 and
    // slot 42 gives 49.8.
    QCOMPARE(labelText(&page, "inFre1"), QStringLiteral("(Current Value:50)"));
    QCOMPARE(labelText(&page, "inFre2"), QStringLiteral("(Current Value:49.9)"));
    QCOMPARE(labelText(&page, "inFre3"), QStringLiteral("(Current Value:0)"));
    QCOMPARE(labelText(&page, "outFre"), QStringLiteral("(Current Value:50.1)"));
    QCOMPARE(labelText(&page, "byFre"), QStringLiteral("(Current Value:49.8)"));

    auto *in = page.findChild<ThreeDynamicChart *>(QStringLiteral("widget_in"));
    auto *out = page.findChild<ThreeDynamicChart *>(QStringLiteral("widget_out"));
    for (int k = 0; k < 6; ++k)
        QCOMPARE(in->curveSamples(k).size(), 2);
    QCOMPARE(in->curveSamples(3).first(), 50.0);
    // The output chart fills only four curves; curves 4 and 5 stay empty.
    for (int k = 0; k < 4; ++k)
        QCOMPARE(out->curveSamples(k).size(), 2);
    QCOMPARE(out->curveSamples(4).size(), 0);
    QCOMPARE(out->curveSamples(5).size(), 0);

    Globa.select_dev_lost = 1;
    page.RefreshRtChartInfo();
    QCOMPARE(in->curveSamples(0).size(), 0);
    QCOMPARE(gauge(&page, "widget_input_freq")->getValue(), 0.0);
    // The 400 maximum set by the info initialisation survives the clearing.
    QCOMPARE(gauge(&page, "widget_input_freq")->getMaxValue(), 400.0);
    QCOMPARE(labelText(&page, "byVol2"), QStringLiteral("(0)"));
}

void tst_Charts::tabJustOpenedShowsItsSamples_data()
{
    QTest::addColumn<bool>("three");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("chart");
    QTest::addColumn<int>("slot");
    QTest::addColumn<QColor>("pen");
    // The input voltage on the single-phase page; the output voltage of line 1
    // on the three-phase page's second tab.
    QTest::newRow("single phase") << false << -1 << "widget_single" << 9 << QColor(255, 0, 255);
    QTest::newRow("three phase, output") << true << 1 << "widget_out" << 27 << QColor(255, 255, 0);
    QTest::newRow("three phase, bypass") << true << 2 << "widget_bypass" << 44 << QColor(255, 255, 0);
}

// Readings that come before a chart's first paint (its tab was just opened)
// are drawn by that paint.
void tst_Charts::tabJustOpenedShowsItsSamples()
{
    QFETCH(bool, three);
    QFETCH(int, tab);
    QFETCH(QString, chart);
    QFETCH(int, slot);
    QFETCH(QColor, pen);
    _UPS u;
    u.ip = QStringLiteral("10.1.0.4");
    // 200 is half of the 0..400 scale the pixel check at the end relies on.
    u.values[slot] = 200;
    if (three)
        u.values[8] = 3;
    setSelected(u, 0);

    std::unique_ptr<QWidget> page;
    if (three)
        page = std::make_unique<RTThreeGraphForm>();
    else
        page = std::make_unique<RTSingleGraphForm>();
    page->resize(900, 600);
    // The three-phase page was seen on its first tab; the single page not at all.
    if (tab >= 0) {
        page->grab();
        page->findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(tab);
    }
    auto *curves = page->findChild<CurveChart *>(chart);
    QVERIFY(curves);
    // The chart has not been painted, so it knows no sample count yet.
    QCOMPARE(curves->visibleCount(), 0);
    if (three)
        static_cast<RTThreeGraphForm *>(page.get())->InitRTChartFormInfo(true);
    else
        static_cast<RTSingleGraphForm *>(page.get())->InitRTChartFormInfo(true);
    // Before the first paint the reading is stored twice and not trimmed.
    QCOMPARE(curves->curveSamples(0), QVector<double>({ 200, 200 }));

    curves->setUseAntialiasing(false);
    const QImage image = painted(*curves);
    const QRectF plot = curves->plotArea();
    // The grab gave the plot its size, and both samples survived that first paint.
    QVERIFY(curves->visibleCount() > 10);
    QCOMPARE(curves->curveSamples(0), QVector<double>({ 200, 200 }));
    // 200 V on the 0..400 scale: half way up, at the right edge.
    QVERIFY(penNear(image, plot.right(), plot.bottom() - 0.5 * plot.height(), pen));
}

void tst_Charts::pageHolder()
{
    _UPS u;
    u.ip = QStringLiteral("10.1.0.3");
    u.values[9] = 230;
    setSelected(u, 0);
    ChartForm holder;
    holder.resize(900, 700);
    // The holder starts on page 1; this test switches to page 0, which holds widget_single.
    QCOMPARE(holder.getCurrentIndex(), 1);
    holder.setCurrentIndex(0);
    QCOMPARE(holder.getCurrentIndex(), 0);
    holder.grab();
    auto *single = holder.findChild<DynamicChart *>(QStringLiteral("widget_single"));
    holder.initFormInfo(true);
    holder.refreshFormInfo();
    // Initialising stores the first sample twice and the refresh adds one, giving three.
    QCOMPARE(single->curveSamples(0).size(), 3);
    holder.initFormInfo(false);
    QCOMPARE(single->curveSamples(0).size(), 0);
    holder.setCurrentIndex(1);
    holder.refreshFormInfo();
    // With page 1 current, refreshFormInfo leaves page 0's cleared chart empty.
    QCOMPARE(single->curveSamples(0).size(), 0);
}

void tst_Charts::battery()
{
    QBattery b;
    QCOMPARE(b.sizeHint(), QSize(200, 120));
    QCOMPARE(b.text(), QStringLiteral("0.0"));
    QVERIFY(!b.animating());
    QSignalSpy spy(&b, &QBattery::valueChanged);
    // The text follows at once while the level climbs in steps; 555 to 557 signals fit about one
    // per 0.1, and the level ends between 55.55 and 55.66.
    b.setValue(55.55);
    QCOMPARE(b.text(), QStringLiteral("55.55"));
    QTRY_VERIFY_WITH_TIMEOUT(!b.animating(), 60000);
    QVERIFY(spy.count() >= 555 && spy.count() <= 557);
    QVERIFY(b.level() >= 55.55 && b.level() < 55.66);

    // 120 is out of range: the widget warns and keeps the previous target without starting to
    // animate.
    QTest::ignoreMessage(QtWarningMsg, "The value must be between 0 and 100 !");
    b.setValue(120);
    QCOMPARE(b.target(), 55.55);
    QVERIFY(!b.animating());

    b.setValue(19.9);
    QTRY_VERIFY_WITH_TIMEOUT(!b.animating(), 60000);
    // 19.9 counts as low and 20 does not.
    QVERIFY(b.lowLevel());
    // Fixes the size so the probe rectangle below, x 60 to 139 and y 100 to 107, lands at the same
    // place in every grab.
    b.resize(200, 120);
    // The fill near the bottom of the body: red when low, green otherwise.
    const QRect bottom(60, 100, 80, 8);
    const auto reddish = [](QRgb c) { return qRed(c) > qGreen(c) + 60; };
    const auto greenish = [](QRgb c) { return qGreen(c) > qRed(c) + 60; };
    QVERIFY(countPixels(painted(b), bottom, reddish) > 100);
    b.setValue(20);
    QTRY_VERIFY_WITH_TIMEOUT(!b.animating(), 60000);
    QVERIFY(!b.lowLevel());
    QVERIFY(countPixels(painted(b), bottom, greenish) > 100);
    QCOMPARE(countPixels(painted(b), bottom, reddish), 0);
}

void tst_Charts::levelSlider()
{
    psshowslider s;
    // A fresh slider is 120 x 350 with a maximum of 130.
    QCOMPARE(s.size(), QSize(120, 350));
    QCOMPARE(s.getMaxValue(), 130.0);
    s.resize(400, 350);
    s.setValue(50);
    QCOMPARE(s.barWidth(), 191);
    QCOMPARE(s.getValue(), 50.0);
    const auto green = [](QRgb c) { return qGreen(c) > 150 && qRed(c) < 100 && qBlue(c) < 100; };
    const auto red = [](QRgb c) { return qRed(c) > 150 && qGreen(c) < 80; };
    QVERIFY(countPixels(painted(s), QRect(0, 0, 400, 350), green) > 50);
    s.setValue(20);
    // At 20 the bar turns red and no green pixel is left anywhere.
    QVERIFY(countPixels(painted(s), QRect(0, 0, 400, 350), red) > 50);
    QCOMPARE(countPixels(painted(s), QRect(0, 0, 400, 350), green), 0);
}

void tst_Charts::curveScreen()
{
    Screen screen;
    screen.resize(400, 300);
    // Shown for real, not just grabbed, so the hide/show below goes through the widget's show and
    // hide handling.
    screen.show();
    QCOMPARE(screen.plotArea().topLeft(), QPoint(44, 10));
    QCOMPARE(screen.plotArea().width(), 326);
    // The plot leaves 44 px left, 30 right, 10 above and 64 below in the 400 x 300 widget.
    QCOMPARE(screen.plotArea().height(), 226);
    // One tick per 5 px: 326 / 5 and 226 / 5 truncate to 65 and 45.
    QCOMPARE(screen.xTicks(), 65);
    QCOMPARE(screen.yTicks(), 45);
    QCOMPARE(screen.xAxisTitle(), QStringLiteral("Time (hh:mm:ss)"));
    for (int i = 0; i < 300; ++i)
        screen.animate(i);
    // 300 animate calls leave 101 samples, so the older ones were dropped.
    QCOMPARE(screen.sampleCount(), 101);
    QCOMPARE(screen.minimumSize(), QSize(80, 80));
    screen.hide();
    screen.show();
    screen.animate(1);
    QVERIFY(!screen.picture().isNull());
}

void tst_Charts::stubs()
{
    Widget w;
    QCOMPARE(w.sizeHint(), QSize(1280, 960));
    QCOMPARE(w.readCurveDate(), 0.0);
    // run() and readFile() are called only to show that they return.
    w.run();
    w.readFile();
    chartShowForm pie;
    QCOMPARE(pie.size(), QSize(320, 240));
    // Top of the cylinder, and the yellow slice from 230 to 290 degrees.
    const QImage image = painted(pie);
    QCOMPARE(QColor(image.pixel(150, 60)), QColor(156, 56, 56));
    QCOMPARE(QColor(image.pixel(144, 150)), QColor(255, 255, 0));
    QCOMPARE(QColor(image.pixel(60, 100)), QColor(156, 56, 56));
}

// QTEST_MAIN sets up a widget application, which the painted widgets need.
QTEST_MAIN(tst_Charts)
#include "tst_charts.moc"
