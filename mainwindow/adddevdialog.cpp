/*
 * Dialog that adds one device, adds a run of devices counted by the spin box, or renames an
 * existing device. forModDevShow() puts it into modify mode before it is shown. OK then goes to
 * saveModified() or saveAdded(), which call mod_device, add_device or sContinue_add_device and
 * turn their result codes into message boxes. It is accepted on success and stays open where the
 * operator can try again.
 */
#include "adddevdialog.h"

#include <QMessageBox>
#include <QRegularExpression>

#include "api.h"
#include "inital.h"
#include "ui_adddevdialog.h"

namespace {

// Four dotted decimal octets of 0 to 255.
const QRegularExpression &ipPattern()
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral("((25[0-5]|2[0-4]\\d|[01]?\\d\\d?)\\.){3}(25[0-5]|2[0-4]\\d|[01]?\\d\\d?)")));
    return re;
}

} // namespace

AddDevDialog::AddDevDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::AddDevDialog)
{
    ui->setupUi(this);
    // The count stays disabled until the checkbox is ticked (on_checkBox_add_clicked).
    ui->spinBox_devices->setEnabled(false);
    m_modify = false;
}

AddDevDialog::~AddDevDialog()
{
    delete ui;
}

void AddDevDialog::forModDevShow(const QString &ip, const QString &name)
{
    m_modify = true;
    // In modify mode the address cannot be edited; mod_device gets it unchanged along with the new
    // name.
    ui->lb_ipAddr->setEnabled(false);
    ui->checkBox_add->hide();
    ui->spinBox_devices->hide();
    ui->label->hide();
    ui->lb_ipAddr->setText(ip);
    ui->lb_name->setText(name);
}

void AddDevDialog::on_checkBox_add_clicked()
{
    ui->spinBox_devices->setEnabled(ui->checkBox_add->isChecked());
}

void AddDevDialog::on_bt_cancel_clicked()
{
    reject();
}

// The boxes of this modal dialog have no parent: a modal box owned by a modal
// dialog locks the focus of some window managers in a loop.
void AddDevDialog::on_bt_ok_clicked()
{
    const QString ip = ui->lb_ipAddr->text();
    const QString name = ui->lb_name->text();
    if (m_modify)
        saveModified(ip, name);
    else
        saveAdded(ip, name);
}

void AddDevDialog::saveModified(const QString &ip, const QString &name)
{
    if (name.isEmpty()) {
        QMessageBox::warning(nullptr, tr("Warnning"), tr("UPS name can not be empty!"), QMessageBox::Ok);
        // An empty name is refused and the field gets back the name in Globa.select_dev_name.
        ui->lb_name->setText(Globa.select_dev_name);
        return;
    }
    // LIST_HELD and any other failure leave the dialog open, so OK can be pressed again.
    switch (mod_device(ip, name)) {
    case 0:
        accept();
        break;
    case LIST_HELD:
        QMessageBox::warning(nullptr, tr("Warnning"), heldText(), QMessageBox::Ok);
        break;
    default:
        QMessageBox::warning(nullptr, tr("Warnning"), tr("Modify the device failed!"), QMessageBox::Ok);
        break;
    }
}

QString AddDevDialog::heldText()
{
    return tr("device.db is held by another program: try again.");
}

void AddDevDialog::saveAdded(const QString &ip, const QString &name)
{
    if (ip.isEmpty() || name.isEmpty()) {
        QMessageBox::warning(nullptr, tr("Warnning"), tr("IP or UPS name can not be empty!"),
                             QMessageBox::Ok);
        return;
    }
    if (!ipPattern().match(ip).hasMatch()) {
        ui->lb_ipAddr->setText(QStringLiteral("127.0.0.1"));
        QMessageBox::warning(nullptr, tr("Warning"), tr("Illegal format!"), QMessageBox::Yes);
        return;
    }
    if (ui->checkBox_add->isChecked()) {
        int added = 0;
        // added receives how many went in even when the run stops early; 0 and 1 are passed as in
        // add_device.
        const int result = sContinue_add_device(ip, 0, 1, name, ui->spinBox_devices->value(), &added);
        QString stopped;
        switch (result) {
        case 0:
            break;
        case 3:
            stopped = tr("The addresses end at 255.255.255.255.");
            break;
        case 2:
            stopped = tr("The device exceeds the maximal allow units!");
            break;
        case LIST_HELD:
            stopped = tr("The others were not added: %1").arg(heldText());
            break;
        default:
            stopped = tr("The others were not added: the device list could not be written.");
            break;
        }
        // A box appears only when the run stopped early; result 0 goes straight to accept().
        if (!stopped.isEmpty())
            QMessageBox::information(nullptr, tr("Save"), tr("Devices added: %1. %2").arg(added).arg(stopped),
                                     QMessageBox::Ok);
        // Nothing went in: the operator may try again from here.
        if (added == 0 && (result == LIST_HELD || result == -1))
            return;
        accept();
        return;
    }
    switch (add_device(ip, 0, 1, name)) {
    case 0:
        accept();
        break;
    case 1:
        QMessageBox::information(nullptr, tr("Save"), tr("Ip already exists!"), QMessageBox::Ok);
        // An address already in the list is cleared so another can be typed.
        ui->lb_ipAddr->clear();
        break;
    case 2:
        QMessageBox::information(nullptr, tr("Save"), tr("The device exceeds the maximal allow units!"),
                                 QMessageBox::Ok);
        // At the unit limit the dialog closes as rejected.
        reject();
        break;
    case LIST_HELD:
        QMessageBox::information(nullptr, tr("Save"), heldText(), QMessageBox::Ok);
        break;
    default:
        QMessageBox::information(nullptr, tr("Save"), tr("Add device failed!"), QMessageBox::Ok);
        break;
    }
}
