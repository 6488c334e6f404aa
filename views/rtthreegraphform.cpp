/*
 * Drives the three-phase chart page. One reading snapshot per refresh feeds five DataChart gauges
 * and three trend charts (input, output and bypass), and fourteen labels show current voltages and
 * frequencies. RefreshRtChartInfo shows data when select_dev_lost is 0 and zeroes the page when it
 * is 1. InitRTChartFormInfo picks the same paths from a boolean.
 */
#include "rtthreegraphform.h"

#include "inital.h"
#include "readingformat.h"
#include "ui_rtthreegraphform.h"

namespace {

QString caption(int index)
{
    return index >= 0 && index < rtDataArray.size() ? rtDataArray.at(index) : QString();
}

} // namespace

RTThreeGraphForm::RTThreeGraphForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::RTThreeGraphForm)
{
    ui->setupUi(this);
    setAutoFillBackground(true);
    setPalette(QPalette(QColor(205, 240, 255)));
    ui->label_load->setText(caption(3));
    ui->label_temp->setText(caption(6));
    ui->label_input->setText(caption(4));
    ui->label_output->setText(caption(5));
    ui->label_outload->setText(caption(17));
    // Plain text keeps captions and readings from being read as rich-text markup.
    const QList<QLabel *> labels = findChildren<QLabel *>();
    for (QLabel *label : labels)
        label->setTextFormat(Qt::PlainText);
}

RTThreeGraphForm::~RTThreeGraphForm()
{
    delete ui;
}

void RTThreeGraphForm::InitRTChartFormInfo(bool show)
{
    if (show)
        Show_ThreeChart_View();
    else
        InitRtChart();
}

void RTThreeGraphForm::RefreshRtChartInfo()
{
    if (Globa.select_dev_lost == 1)
        InitRtChart();
    else if (Globa.select_dev_lost == 0)
        Show_ThreeChart_View();
}

void RTThreeGraphForm::Show_ThreeChart_View()
{
    qint32 v[UPS_VALUE_COUNT];
    if (!Reading::copySelected(v))
        return;
    using Reading::number;

    // Range, unit and value are kept together, so each gauge is configured and updated from a
    // single row.
    struct Gauge
    {
        DataChart *chart;
        double max;
        QString unit;
        double value;
    };
    // Here widget_input_freq and widget_out_freq show slots 4 and 5 in tenths, with units "V" and
    // "A" and ranges 400 and 200.
    const Gauge gauges[] = {
        { ui->widget_load, 100, tr("%"), number(v, 3) },
        { ui->widget_outload, 160, tr("%"), number(v, 39) },
        { ui->widget_temp, 100, tr("\u2103"), number(v, 6) },
        { ui->widget_input_freq, 400, tr("V"), number(v, 4) / 10.0 },
        { ui->widget_out_freq, 200, tr("A"), number(v, 5) / 10.0 },
    };
    // Ranges and units are reapplied on every refresh, before any value is set, so each value is
    // drawn against its own range.
    for (const Gauge &g : gauges) {
        g.chart->setMinValue(0);
        g.chart->setMaxValue(g.max);
        g.chart->setUnitText(g.unit);
    }
    for (const Gauge &g : gauges)
        g.chart->setValue(g.value);

    // widget_in series 0 to 2 take slots 9 to 11 as whole numbers, and series 3 to 5 take slots 15
    // to 17 in tenths.
    for (int k = 0; k < 3; ++k)
        ui->widget_in->addData(k, number(v, 9 + k));
    for (int k = 0; k < 3; ++k)
        ui->widget_in->addData(3 + k, number(v, 15 + k) / 10.0);
    for (int k = 0; k < 3; ++k)
        ui->widget_out->addData(k, number(v, 27 + k));
    // The output and bypass charts each carry one frequency series at index 3, taken from slots 25
    // and 42.
    ui->widget_out->addData(3, number(v, 25) / 10.0);
    for (int k = 0; k < 3; ++k)
        ui->widget_bypass->addData(k, number(v, 44 + k));
    ui->widget_bypass->addData(3, number(v, 42) / 10.0);

    const QString current = tr("Current Value:");
    auto vol = [&](QLabel *label, int slot) {
        label->setText(QStringLiteral("(") + current + Reading::integerText(v, slot) + QStringLiteral(")"));
    };
    auto fre = [&](QLabel *label, int slot) {
        // The 'g' format with 6 significant digits drops a trailing zero, so a raw 500 gives "50"
        // and a raw 501 gives "50.1".
        label->setText(QStringLiteral("(") + current + QString::number(number(v, slot) / 10.0, 'g', 6)
                       + QStringLiteral(")"));
    };
    vol(ui->inVol1, 9);
    vol(ui->inVol2, 10);
    vol(ui->inVol3, 11);
    fre(ui->inFre1, 15);
    fre(ui->inFre2, 16);
    fre(ui->inFre3, 17);
    vol(ui->outVol1, 27);
    vol(ui->outVol2, 28);
    vol(ui->outVol3, 29);
    fre(ui->outFre, 25);
    vol(ui->byVol1, 44);
    vol(ui->byVol2, 45);
    vol(ui->byVol3, 46);
    fre(ui->byFre, 42);
}

void RTThreeGraphForm::InitRtChart()
{
    ui->widget_load->setValue(0);
    ui->widget_outload->setValue(0);
    ui->widget_temp->setValue(0);
    ui->widget_input_freq->setValue(0);
    ui->widget_out_freq->setValue(0);
    const QString zero = QStringLiteral("(0)");
    // Labels filled through fre are reset to "(0)", except the three input frequencies, which are
    // reset to "(0.0)".
    for (QLabel *label : { ui->inVol1, ui->inVol2, ui->inVol3, ui->outVol1, ui->outVol2, ui->outVol3,
                           ui->byVol1, ui->byVol2, ui->byVol3, ui->outFre, ui->byFre })
        label->setText(zero);
    const QString zeroTenths = QStringLiteral("(0.0)");
    for (QLabel *label : { ui->inFre1, ui->inFre2, ui->inFre3 })
        label->setText(zeroTenths);
    ui->widget_in->initValue();
    ui->widget_out->initValue();
    ui->widget_bypass->initValue();
}
