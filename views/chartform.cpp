/*
 * Switches a stacked widget between a single-phase chart page at index 0 and a three-phase page,
 * and forwards initialisation and refresh to whichever page is current.
 */
#include "chartform.h"

#include "rtsinglegraphform.h"
#include "rtthreegraphform.h"
#include "ui_chartform.h"

ChartForm::ChartForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ChartForm)
{
    ui->setupUi(this);
}

ChartForm::~ChartForm()
{
    delete ui;
}

int ChartForm::getCurrentIndex() const
{
    return ui->stackedWidget->currentIndex();
}

void ChartForm::setCurrentIndex(int page)
{
    ui->stackedWidget->setCurrentIndex(page);
}

void ChartForm::initFormInfo(bool show)
{
    // Any index other than 0 goes to the three-phase page, so setCurrentIndex must come before
    // initFormInfo for the call to reach the newly shown page.
    if (getCurrentIndex() != 0)
        ui->page_three->InitRTChartFormInfo(show);
    else
        ui->page_single->InitRTChartFormInfo(show);
}

void ChartForm::refreshFormInfo()
{
    if (getCurrentIndex() != 0)
        ui->page_three->RefreshRtChartInfo();
    else
        ui->page_single->RefreshRtSingleChartInfo();
}
