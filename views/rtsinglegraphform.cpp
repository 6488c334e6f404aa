/*
 * Drives the single-phase chart page from one reading snapshot. The constructor gives six
 * DataChart gauges fixed ranges and units. Each refresh sets the gauge values, passes four samples
 * to the widget_single trend chart and writes the matching "(Current Value:...)" labels.
 * RefreshRtSingleChartInfo shows data when select_dev_lost is 0 and zeroes everything when it is
 * 1. InitRTChartFormInfo makes the same choice from its argument.
 */
#include "rtsinglegraphform.h"

#include "inital.h"
#include "readingformat.h"
#include "ui_rtsinglegraphform.h"

namespace {

QString caption(int index)
{
    return index >= 0 && index < rtDataArray.size() ? rtDataArray.at(index) : QString();
}

} // namespace

RTSingleGraphForm::RTSingleGraphForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::RTSingleGraphForm)
{
    ui->setupUi(this);
    struct Gauge
    {
        DataChart *chart;
        double max;
        QString unit;
    };
    // The output-load gauge runs to 160, while all the others stop at 100.
    const Gauge gauges[] = {
        { ui->widget_load, 100, tr("%") },      { ui->widget_outload, 160, tr("%") },
        { ui->widget_temp, 100, tr("\u2103") }, { ui->widget_input_freq, 100, tr("Hz") },
        { ui->widget_out_freq, 100, tr("Hz") }, { ui->widget_by_freq, 100, tr("Hz") },
    };
    for (const Gauge &g : gauges) {
        g.chart->setMinValue(0);
        g.chart->setMaxValue(g.max);
        g.chart->setUnitText(g.unit);
    }
    // Captions come from rtDataArray by index; an index past its end gives an empty label.
    ui->label_load->setText(caption(3));
    ui->label_outload->setText(caption(17));
    ui->label_temp->setText(caption(6));
    ui->label_input->setText(caption(10));
    ui->label_output->setText(caption(13));
    ui->label_bypass->setText(caption(18));
    ui->label_input_vol->setText(caption(8));
    ui->label_output_vol->setText(caption(14));
    ui->label_batt_vol->setText(caption(4));
    ui->label_bypass_vol->setText(caption(19));
    const QList<QLabel *> labels = findChildren<QLabel *>();
    // Plain text keeps captions and readings from being read as rich-text markup.
    for (QLabel *label : labels)
        label->setTextFormat(Qt::PlainText);
    setAutoFillBackground(true);
    setPalette(QPalette(QColor(205, 240, 255)));
}

RTSingleGraphForm::~RTSingleGraphForm()
{
    delete ui;
}

void RTSingleGraphForm::InitRTChartFormInfo(bool show)
{
    if (show)
        Show_RtChart_View();
    else
        InitRtSingleChart();
}

void RTSingleGraphForm::RefreshRtSingleChartInfo()
{
    if (Globa.select_dev_lost == 1)
        InitRtSingleChart();
    else if (Globa.select_dev_lost == 0)
        Show_RtChart_View();
}

void RTSingleGraphForm::Show_RtChart_View()
{
    qint32 v[UPS_VALUE_COUNT];
    // If no entry is selected, the page stays as it was.
    if (!Reading::copySelected(v))
        return;
    using Reading::number;
    ui->widget_load->setValue(number(v, 3));
    ui->widget_outload->setValue(number(v, 39));
    ui->widget_temp->setValue(number(v, 6));
    // Frequencies are stored in tenths, so a raw 501 shows as 50.1.
    ui->widget_input_freq->setValue(number(v, 15) / 10.0);
    ui->widget_out_freq->setValue(number(v, 25) / 10.0);
    ui->widget_by_freq->setValue(number(v, 42) / 10.0);

    // Series 0 to 3 take slots 9, 27, 4 (in tenths) and 44, in that fixed order, one value per
    // series on each call.
    ui->widget_single->addData(0, number(v, 9));
    ui->widget_single->addData(1, number(v, 27));
    ui->widget_single->addData(2, number(v, 4) / 10.0);
    ui->widget_single->addData(3, number(v, 44));

    const QString current = tr("Current Value:");
    auto text
        = [&](const QString &value) { return QStringLiteral("(") + current + value + QStringLiteral(")"); };
    ui->value_input->setText(text(Reading::integerText(v, 9)));
    ui->value_output->setText(text(Reading::integerText(v, 27)));
    // The battery text uses "%.1f" on the tenths value, so a raw 2305 becomes "(Current
    // Value:230.5)".
    ui->value_batt->setText(text(QString::asprintf("%.1f", number(v, 4) / 10.0)));
    ui->value_bypass->setText(text(Reading::integerText(v, 44)));
}

void RTSingleGraphForm::InitRtSingleChart()
{
    ui->widget_load->setValue(0);
    ui->widget_temp->setValue(0);
    ui->widget_outload->setValue(0);
    ui->widget_by_freq->setValue(0);
    ui->widget_out_freq->setValue(0);
    ui->widget_input_freq->setValue(0);
    // The reset labels read "(0)", without the "Current Value:" prefix that refreshed labels
    // carry.
    const QString zero = QStringLiteral("(0)");
    ui->value_input->setText(zero);
    ui->value_output->setText(zero);
    ui->value_batt->setText(zero);
    ui->value_bypass->setText(zero);
    ui->widget_single->initValue();
}
