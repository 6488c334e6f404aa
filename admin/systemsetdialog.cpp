/*
 * Loads the installation-wide settings into the dialog's widgets and, on OK, writes the changed
 * ones back. The values come from the shared Globa structure under global_lock and from sms under
 * sms.lock, and the dialog keeps the chosen SNMP version in m_version. Before anything is saved,
 * the OK handler checks the ports of the chosen protocol. It then updates the shared structures,
 * writes the settings file through SettingsFile::write once no lock is held, and saves the SNMPv3
 * users through the USM. A protocol change must be confirmed, and a Yes also closes the dialog and
 * emits restartSystem. Write failures are gathered in m_iniError and m_usersError and reported by
 * tellUnsaved.
 */
#include "systemsetdialog.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QReadLocker>
#include <QSpinBox>
#include <QStringList>
#include <QWriteLocker>

#include "adminstyle.h"
#include "api.h"
#include "inital.h"
#include "octetstr.h"
#include "periodspinbox.h"
#include "settingsfile.h"
#include "snmp_thread.h"
#include "ui_systemsetdialog.h"
#include "usm.h"
#include "v3mp.h"

#include "../snmp/usm.h"

SystemSetDialog::SystemSetDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::SystemSetDialog)
{
    ui->setupUi(this);
    ui->comboBox_display->setCurrentIndex(Globa.name_display_flag);
    // An auto_flag of 0 means automatic login is on, which matches the OK handler passing 0 when
    // the box is checked and 1 when it is not.
    ui->checkBox_loginflag->setChecked(Globa.auto_flag == 0);
    {
        QReadLocker locker(&sms.lock);
        ui->checkBox_sound->setChecked(sms.sound_enable);
        ui->bt_listenTest->setEnabled(sms.sound_enable);
    }
    // The sound box stays hidden but keeps the value loaded from sms, so OK compares equal values
    // and writes no sound setting.
    ui->checkBox_servertime->hide();
    ui->checkBox_sound->hide();
    ui->bt_listenTest->hide();

    QString securityName;
    {
        QReadLocker locker(&global_lock);
        // A protocol_type of 0 is SNMP and 1 is TCP, the same values saveProtocolBlock writes. Any
        // other value leaves both check boxes as the form sets them.
        if (Globa.protocol_type == 0)
            applyProtocolState(true);
        else if (Globa.protocol_type == 1)
            applyProtocolState(false);
        // showStored is used instead of setValue, so a stored period outside the box's range is
        // not pulled to the nearest value it allows.
        showStored(ui->spinBox_savetime, Globa.data_save_time);
        showStored(ui->spinBox_polltime, Globa.tcp_poll_sec);

        ui->lineEdit_tcp_port->setText(QString::number(Globa.tcp_port));
        m_version = Globa.msgVersion;
        // Versions 1 to 3 map to indexes 0 to 2. If the index changes, the change handler runs and
        // also sets m_version.
        ui->comboBox_version->setCurrentIndex(Globa.msgVersion - 1);
        ui->spinBox->setValue(Globa.retries);
        ui->spinBox_2->setValue(Globa.timeout);
        ui->lineEdit_snmp_port->setText(QString::number(Globa.snmp_port_poll));
        ui->lineEdit_trap_port->setText(QString::number(Globa.snmp_port_trace));
        ui->lineEdit_snmp_community->setText(Globa.snmp_community);
        ui->comboBox_2->setCurrentIndex(Globa.securityLevel);
        ui->lineEdit->setText(Globa.contexName);
        ui->lineEdit_2->setText(Globa.contexEngineID);
        // The name is copied out so the combo can be filled after global_lock is released, because
        // filling it takes the USM user table lock.
        securityName = Globa.securityName;
    }
    // The combo's change handler reads the version from the index; the
    // stored value counts, also one outside 1 to 3.
    m_version = Globa.msgVersion;
    // These connections are made after showStored has loaded the boxes, so loading does not mark
    // them touched. Only an edit by the operator does.
    connect(ui->spinBox_savetime, &QSpinBox::valueChanged, this, [this] {
        m_saveTimeTouched = true;
        showUnits();
    });
    connect(ui->spinBox_polltime, &QSpinBox::valueChanged, this, [this] {
        m_pollTimeTouched = true;
        showUnits();
    });
    // A hidden unit label keeps its space, so showUnits hiding it does not shift the other widgets
    // in the row.
    for (QLabel *unit : { ui->label_3, ui->label_4 }) {
        QSizePolicy keep = unit->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        unit->setSizePolicy(keep);
    }
    showUnits();
    // The combo is filled before the stored name is looked up. A name that is no longer a USM user
    // falls back to the first entry.
    update_combobox_sec_name();
    const int found = ui->comboBox->findText(securityName, Qt::MatchExactly | Qt::MatchCaseSensitive);
    ui->comboBox->setCurrentIndex(found >= 0 ? found : 0);
    // This also calls fitContents, so the dialog opens tall enough for the group of the stored
    // version.
    showVersionGroups();
    ui->label_tip->setWordWrap(true);
}

SystemSetDialog::~SystemSetDialog()
{
    delete ui;
}

void SystemSetDialog::showStored(PeriodSpinBox *box, int value)
{
    // Never shown as the nearest value in range: what is stored is what the station uses.
    if (box == ui->spinBox_savetime && value < 1)
        box->setSpecialValueText(tr("%1 (a row every second)").arg(value));
    box->showStored(value);
}

void SystemSetDialog::showUnits()
{
    // The special text says its period itself: no unit after it.
    for (auto [box, unit] : { std::pair { ui->spinBox_savetime, ui->label_3 },
                              std::pair { ui->spinBox_polltime, ui->label_4 } }) {
        // QSpinBox shows its special text only while the value equals the minimum, so both
        // conditions are needed.
        const bool special = !box->specialValueText().isEmpty() && box->value() == box->minimum();
        unit->setVisible(!special);
    }
}

void SystemSetDialog::showVersionGroups()
{
    // A version outside 1 to 3 leaves both groups as they were.
    if (m_version == 1 || m_version == 2) {
        ui->groupBox_snmp_v12->show();
        ui->groupBox_snmp_v3->hide();
    } else if (m_version == 3) {
        ui->groupBox_snmp_v12->hide();
        ui->groupBox_snmp_v3->show();
    }
    fitContents();
}

// The wrapped note and the taller SNMPv3 group need more height than the
// layout's plain minimum: grow to what the contents need at this width.
void SystemSetDialog::fitContents()
{
    QLayout *box = layout();
    if (!box)
        return;
    // The layout is activated first so its sizes reflect the groups just shown or hidden. The
    // dialog only ever grows here; it never shrinks.
    box->activate();
    const int need
        = box->hasHeightForWidth() ? box->totalHeightForWidth(width()) : box->totalMinimumSize().height();
    if (height() < need)
        resize(width(), need);
}

void SystemSetDialog::applyProtocolState(bool snmpMode)
{
    // Both boxes are set from one flag, so exactly one of them stays checked. The TCP port is
    // editable only in TCP mode, and the SNMP widgets only in SNMP mode.
    ui->checkBox_snmp->setChecked(snmpMode);
    ui->checkBox_tcp->setChecked(!snmpMode);
    ui->lineEdit_tcp_port->setEnabled(!snmpMode);
    ui->comboBox_version->setEnabled(snmpMode);
    ui->groupBox_snmp_options->setEnabled(snmpMode);
    ui->groupBox_snmp_v12->setEnabled(snmpMode);
    ui->groupBox_snmp_v3->setEnabled(snmpMode);
}

void SystemSetDialog::update_combobox_sec_name()
{
    // The combo is cleared first, so a refresh after the USM editor does not list names twice.
    ui->comboBox->clear();
    // Without message processing there are no SNMPv3 users to offer.
    USM *usm = v3mp ? v3mp->get_usm() : nullptr;
    ui->pushButton_usm->setEnabled(usm != nullptr);
    if (!usm)
        return;
    QStringList names;
    // Names are gathered while the table is locked and added to the combo only after it is
    // unlocked, so no combo signal runs under that lock.
    usm->lock_user_name_table();
    for (const UsmUserNameTableEntry *entry = usm->peek_first_user(); entry;
         entry = usm->peek_next_user(entry))
        names << QString::fromLocal8Bit(entry->usmUserSecurityName.bytes());
    usm->unlock_user_name_table();
    ui->comboBox->addItems(names);
}

void SystemSetDialog::on_checkBox_snmp_clicked(bool checked)
{
    // Unchecking the SNMP box gives checked false, which switches to TCP mode.
    applyProtocolState(checked);
}

void SystemSetDialog::on_checkBox_tcp_clicked(bool checked)
{
    // Unchecking the TCP box switches to SNMP mode, the reverse of the SNMP handler.
    applyProtocolState(!checked);
}

void SystemSetDialog::on_comboBox_version_currentIndexChanged(int index)
{
    // Only indexes 0 to 2 are versions. An index of -1, which a cleared combo reports, is ignored.
    if (index < 0 || index > 2)
        return;
    m_version = index + 1;
    showVersionGroups();
}

void SystemSetDialog::on_checkBox_sound_clicked()
{
    ui->bt_listenTest->setEnabled(ui->checkBox_sound->isChecked());
}

void SystemSetDialog::on_bt_listenTest_clicked() { }

void SystemSetDialog::on_pushButton_usm_clicked()
{
    if (!v3mp)
        return;
    Properties editor;
    editor.setWindowFlags(Qt::WindowCloseButtonHint);
    editor.setWindowTitle(tr("User-Based Security Model"));
    editor.setWindowIcon(QIcon(QStringLiteral(":/images/img103.png")));
    editor.setStyleSheet(AdminStyle::background());
    // After the editor closes, the combo is rebuilt because users may have been added or removed.
    // It then selects the first name, not the earlier choice.
    editor.set_snmp(snmp);
    editor.exec();
    update_combobox_sec_name();
}

void SystemSetDialog::on_bt_cancel_clicked()
{
    close();
}

namespace {

// A port field as a number 1 to 65535, or 0 when it is not one.
int portOf(const QLineEdit *edit)
{
    bool ok = false;
    // Surrounding spaces are trimmed and only decimal is accepted. For example, " 161 " gives 161,
    // while "0x10" and "70000" both give 0.
    const int port = edit->text().trimmed().toInt(&ok, 10);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

} // namespace

// The ports of the protocol to be saved: a field that is no port is refused
// before anything is written.
bool SystemSetDialog::portsValid()
{
    QList<QLineEdit *> fields;
    // Only the fields of the checked protocol are checked. If neither box is checked, the list is
    // empty and the check passes.
    if (ui->checkBox_snmp->isChecked())
        fields = { ui->lineEdit_snmp_port, ui->lineEdit_trap_port };
    else if (ui->checkBox_tcp->isChecked())
        fields = { ui->lineEdit_tcp_port };
    for (QLineEdit *field : fields) {
        if (portOf(field) != 0)
            continue;
        // The tab holding the ports is brought forward so the focused field is visible behind the
        // warning.
        ui->tabWidget->setCurrentWidget(ui->tab_2);
        field->setFocus();
        field->selectAll();
        QMessageBox box(QMessageBox::Warning, tr("Warning"), tr("The port must be a number from 1 to 65535!"),
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("portWarning"));
        box.exec();
        return false;
    }
    return true;
}

void SystemSetDialog::on_bt_ok_clicked()
{
    // Ports are checked first, so a bad port leaves Globa and the files unchanged.
    if (!portsValid())
        return;
    // The errors are cleared so that this press reports only its own failures. Within it, only the
    // first error is kept.
    m_iniError.clear();
    m_usersError.clear();
    bool iniWritten = true;
    // The settings of the first two blocks go in one write of the file.
    SettingsFile::Values values;
    {
        const int saveTime = ui->spinBox_savetime->value();
        const int pollTime = ui->spinBox_polltime->value();
        {
            QWriteLocker locker(&global_lock);
            // A period is stored only if its box was touched and its value differs from Globa, so
            // an untouched special value such as 0 survives.
            if (m_saveTimeTouched && saveTime != Globa.data_save_time) {
                Globa.data_save_time = saveTime;
                values.append({ QStringLiteral("data_save_time"), Globa.data_save_time });
            }
            if (m_pollTimeTouched && pollTime != Globa.tcp_poll_sec) {
                Globa.tcp_poll_sec = pollTime;
                values.append({ QStringLiteral("tcp_poll_sec"), Globa.tcp_poll_sec });
            }
        }
    }

    QString name;
    QString code;
    unsigned char level = 0;
    {
        QReadLocker locker(&global_lock);
        name = Globa.auto_name;
        code = Globa.auto_code;
        level = Globa.auto_level;
    }
    QString loginError;
    // set_auto_login is called without global_lock held. A nonzero result counts as a failed write
    // of the settings file.
    if (set_auto_login(name, code, level, ui->checkBox_loginflag->isChecked() ? 0 : 1, &loginError) != 0) {
        iniWritten = false;
        if (m_iniError.isEmpty())
            m_iniError = loginError;
    }

    bool protocolChanged = false;
    {
        const bool soundBox = ui->checkBox_sound->isChecked();
        bool soundChanged = false;
        {
            QWriteLocker locker(&sms.lock);
            // A change to the sound setting also resets sound_abort_form, and both values are
            // written to the file.
            if (soundBox != sms.sound_enable) {
                sms.sound_enable = soundBox;
                sms.sound_abort_form = false;
                soundChanged = true;
            }
        }
        if (soundChanged) {
            values.append({ QStringLiteral("sound_enable"), soundBox });
            values.append({ QStringLiteral("sound_abort_form"), false });
        }
        if (ui->comboBox_display->currentIndex() != Globa.name_display_flag) {
            values.append({ QStringLiteral("name_display_flag"), ui->comboBox_display->currentIndex() });
            QWriteLocker locker(&global_lock);
            Globa.name_display_flag = ui->comboBox_display->currentIndex();
        }
        // The periods, sound and display flag gathered so far go into one file write.
        if (!values.isEmpty() && !writeSettings(values))
            iniWritten = false;
        QReadLocker locker(&global_lock);
        // For example, a stored type of 0 (SNMP) with the TCP box checked counts as a change.
        protocolChanged = (Globa.protocol_type == 0 && ui->checkBox_tcp->isChecked())
            || (Globa.protocol_type == 1 && ui->checkBox_snmp->isChecked());
    }

    bool usersWritten = true;
    // With no protocol change, the protocol block is saved at once and the dialog is accepted.
    if (!protocolChanged) {
        saveProtocolBlock(&iniWritten, &usersWritten);
        tellUnsaved(iniWritten, usersWritten);
        accept();
        return;
    }
    QMessageBox box(
        QMessageBox::Information, tr("To change the protocol"),
        tr("A change of communication protocol applies from the next start: the station closes now and "
           "must be started again. Are you sure you want to modify the configuration information?"),
        QMessageBox::Yes | QMessageBox::No);
    // Yes stops the station for a restart.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.setWindowIcon(QIcon(QStringLiteral(":/images/img103.png")));
    box.setWindowFlags(Qt::WindowCloseButtonHint);
    box.setStyleSheet(QStringLiteral("background-color: rgb(222, 237, 253);"));
    // On No or Escape, the protocol block is not saved and the dialog stays open. Values already
    // written above remain written.
    if (box.exec() != QMessageBox::Yes) {
        tellUnsaved(iniWritten, usersWritten);
        return;
    }
    // Saving, then reporting, then closing, and only then emitting restartSystem means the warning
    // appears before the restart starts.
    saveProtocolBlock(&iniWritten, &usersWritten);
    tellUnsaved(iniWritten, usersWritten);
    close();
    emit restartSystem();
}

void SystemSetDialog::tellUnsaved(bool iniWritten, bool usersWritten)
{
    QStringList files;
    QStringList reasons;
    // files and reasons are parallel lists: entry i of each belongs to the same file.
    if (!iniWritten) {
        files << path.ini_file;
        reasons << m_iniError;
    }
    if (!usersWritten) {
        files << path.usm_file;
        reasons << m_usersError;
    }
    if (files.isEmpty())
        return;
    // Each failure is printed to stderr as well as shown in the dialog.
    for (int i = 0; i < files.size(); ++i)
        std::fprintf(stderr, "%s: the system settings could not be written (%s)\n", qPrintable(files.at(i)),
                     qPrintable(reasons.at(i)));
    std::fflush(stderr);
    QMessageBox box(QMessageBox::Warning, tr("Warning"),
                    tr("The settings could not be written to %1. They apply until the program stops and are "
                       "lost at the next start.")
                        .arg(files.join(QStringLiteral(", "))),
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("unsavedWarning"));
    // The detailed text holds one reason per line, in the same order as the files in the message.
    box.setDetailedText(reasons.join(QLatin1Char('\n')));
    box.exec();
}

// The SNMP fields change under one hold of the lock, the changed flag last,
// so the SNMP thread never copies a half-written set.
void SystemSetDialog::saveProtocolBlock(bool *iniWritten, bool *usersWritten)
{
    bool saveUsers = false;
    SettingsFile::Values values;
    {
        QWriteLocker locker(&global_lock);
        // snmp_param_changed is set last, still under the write lock, once all other SNMP fields
        // hold their new values.
        if (ui->checkBox_snmp->isChecked()) {
            Globa.msgVersion = m_version;
            Globa.retries = ui->spinBox->value();
            Globa.timeout = ui->spinBox_2->value();
            // Because portsValid already passed for the checked protocol, these ports are never 0
            // here.
            Globa.snmp_port_poll = portOf(ui->lineEdit_snmp_port);
            Globa.snmp_port_trace = portOf(ui->lineEdit_trap_port);
            values.append({ QStringLiteral("msgVersion"), Globa.msgVersion });
            values.append({ QStringLiteral("retries"), Globa.retries });
            values.append({ QStringLiteral("timeout"), Globa.timeout });
            values.append({ QStringLiteral("snmp_port_poll"), Globa.snmp_port_poll });
            values.append({ QStringLiteral("snmp_port_trace"), Globa.snmp_port_trace });
            // Only the chosen version's own fields are overwritten. The other version's stored
            // fields stay as they were.
            if (m_version == 1 || m_version == 2) {
                Globa.snmp_community = ui->lineEdit_snmp_community->text();
                values.append({ QStringLiteral("snmp_community"), Globa.snmp_community });
            } else if (m_version == 3) {
                Globa.securityName = ui->comboBox->currentText();
                Globa.securityLevel = ui->comboBox_2->currentIndex();
                Globa.contexName = ui->lineEdit->text();
                Globa.contexEngineID = ui->lineEdit_2->text();
                // Three text values are passed through getXorEncryptDecrypt with 0 before they go
                // into the file. Globa keeps the widget text.
                values.append(
                    { QStringLiteral("securityName"), getXorEncryptDecrypt(Globa.securityName, 0) });
                values.append({ QStringLiteral("securityLevel"), Globa.securityLevel });
                values.append({ QStringLiteral("contexName"), getXorEncryptDecrypt(Globa.contexName, 0) });
                values.append(
                    { QStringLiteral("contexEngineID"), getXorEncryptDecrypt(Globa.contexEngineID, 0) });
                saveUsers = true;
            }
            // protocol_type is written on every SNMP save, not only when it changed.
            values.append({ QStringLiteral("protocol_type"), 0 });
            Globa.snmp_param_changed = 1;
        } else if (ui->checkBox_tcp->isChecked()) {
            Globa.tcp_port = portOf(ui->lineEdit_tcp_port);
            values.append({ QStringLiteral("tcp_port"), Globa.tcp_port });
            values.append({ QStringLiteral("protocol_type"), 1 });
        }
    }
    // Written once the lock is free: the file is read afresh first.
    if (!values.isEmpty() && !writeSettings(values))
        *iniWritten = false;
    // The poller is woken even if the file write failed, because Globa already holds the new
    // settings.
    snmp_thread::wake_poller(); // takes the changed settings
    // The user table has a lock of its own: saved once global_lock is free.
    if (saveUsers && v3mp) {
        USM *usm = v3mp->get_usm();
        // The file name is encoded for the platform before it goes to the USM. On failure, the
        // USM's own error text is kept for tellUnsaved.
        if (usm->save_users(QFile::encodeName(path.usm_file).constData()) != SNMPv3_USM_OK) {
            *usersWritten = false;
            m_usersError = usm->saveError();
        }
    }
}

bool SystemSetDialog::writeSettings(const SettingsFile::Values &values)
{
    QString error;
    if (SettingsFile::write(path.ini_file, values, &error))
        return true;
    // Only the first error of an OK press is kept, so it names the earliest failed write.
    if (m_iniError.isEmpty())
        m_iniError = error;
    return false;
}
