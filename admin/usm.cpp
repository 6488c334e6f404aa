/*
 * Edits the SNMPv3 users held by the USM object of the v3MP instance. set_snmp() binds to that
 * object and lists the security names; picking a name loads its protocols and pass phrases into
 * the editors. OK writes the editors back by deleting the user and adding it again. Combo indexes
 * map to the library's protocol ids through kAuthIds and kPrivIds, and back through authIndex()
 * and privIndex(). Id 1, at index 0 of either combo, is handled as "no protocol" and disables the
 * matching pass phrase. The user table is read and walked only between lock_user_name_table() and
 * unlock_user_name_table().
 */
#include "usm.h"

#include <QMessageBox>
#include <QStringList>

#include "octetstr.h"
#include "ui_usm.h"
#include "usmadduser.h"
#include "v3mp.h"

// The SNMP layer's user table; this file's own class is the editor.
#include "../snmp/usm.h"

namespace {

// Protocol ids in combo order: index i of the auth or priv combo stands for kAuthIds[i] or
// kPrivIds[i]. authIndex() and privIndex() invert these tables.
const long kAuthIds[] = { 1, 2, 3 };
const long kPrivIds[] = { 1, 2, 4, 20, 21 };

// Names and pass phrases cross to the library as 8-bit text.
OctetStr toOctets(const QString &text)
{
    return OctetStr(text.toLocal8Bit());
}

QString fromOctets(const OctetStr &octets)
{
    return QString::fromLocal8Bit(octets.bytes());
}

int authIndex(long id)
{
    // Unknown ids fall back to index 0, the same as id 1. For example, 3 gives 2 and 7 gives 0.
    return id == 2 ? 1 : id == 3 ? 2 : 0;
}

int privIndex(long id)
{
    switch (id) {
    case 2:
        return 1;
    case 4:
        return 2;
    case 20:
        return 3;
    case 21:
        return 4;
    default:
        return 0;
    }
}

} // namespace

Properties::Properties(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::Properties)
{
    ui->setupUi(this);
    // Close rejects the dialog; only OK accepts it.
    connect(ui->button_close, &QPushButton::clicked, this, &QDialog::reject);
    // The combo's text signal has its own name; picking a name loads it.
    connect(ui->combo_box_sec_name, &QComboBox::textActivated, this,
            &Properties::on_combo_box_sec_name_activated);
}

Properties::~Properties()
{
    delete ui;
}

void Properties::set_snmp(Snmp *snmpObject)
{
    m_snmp = snmpObject;
    // The editor always works on the process-wide v3MP instance; snmpObject is only stored.
    m_v3mp = v3MP::I;
    m_usm = m_v3mp ? m_v3mp->get_usm() : nullptr;
    ui->combo_box_sec_name->clear();
    // With no user table the pass phrase editors, both protocol combos and the add, delete and
    // reset buttons stay disabled.
    if (!m_usm) {
        setEditorsEnabled(false);
        ui->push_button_add_user->setEnabled(false);
        ui->push_button_del_user->setEnabled(false);
        ui->push_button_reset->setEnabled(false);
        return;
    }
    QStringList names;
    // Names are copied out under the table lock and added to the combo after unlocking, so the
    // lock is not held while the widget updates.
    m_usm->lock_user_name_table();
    for (const UsmUserNameTableEntry *entry = m_usm->peek_first_user(); entry;
         entry = m_usm->peek_next_user(entry))
        names << fromOctets(entry->usmUserSecurityName);
    m_usm->unlock_user_name_table();
    ui->combo_box_sec_name->addItems(names);
    // The first name is loaded by a direct call, because setCurrentIndex() does not emit
    // textActivated, which Qt sends only for a user's pick.
    if (!names.isEmpty()) {
        ui->combo_box_sec_name->setCurrentIndex(0);
        on_combo_box_sec_name_activated(names.first());
    }
}

void Properties::setEditorsEnabled(bool on)
{
    ui->line_edit_auth_pass->setEnabled(on);
    ui->line_edit_priv_pass->setEnabled(on);
    ui->combo_box_auth_prot->setEnabled(on);
    ui->combo_box_priv_prot->setEnabled(on);
}

void Properties::on_combo_box_sec_name_activated(const QString &name)
{
    if (!m_usm) {
        setEditorsEnabled(false);
        return;
    }
    m_usm->lock_user_name_table();
    // An empty name, as from an empty combo, skips the lookup and disables the editors. The entry
    // is read only before the unlock at the end.
    const UsmUserNameTableEntry *entry = name.isEmpty() ? nullptr : m_usm->get_user(toOctets(name));
    if (entry) {
        ui->line_edit_auth_pass->setText(fromOctets(entry->authPassPhrase));
        ui->line_edit_priv_pass->setText(fromOctets(entry->privPassPhrase));
        // Everything is enabled first and then narrowed: no auth disables the auth phrase, no
        // privacy disables the priv phrase, and auth id 1 also disables the priv combo.
        setEditorsEnabled(true);
        const int auth = authIndex(entry->usmUserAuthProtocol);
        ui->combo_box_auth_prot->setCurrentIndex(auth);
        if (auth == 0)
            ui->line_edit_auth_pass->setEnabled(false);
        const int priv = privIndex(entry->usmUserPrivProtocol);
        ui->combo_box_priv_prot->setCurrentIndex(priv);
        if (priv == 0)
            ui->line_edit_priv_pass->setEnabled(false);
        if (entry->usmUserAuthProtocol == 1)
            ui->combo_box_priv_prot->setEnabled(false);
    } else {
        setEditorsEnabled(false);
    }
    m_usm->unlock_user_name_table();
}

void Properties::on_combo_box_auth_prot_activated(int index)
{
    // Choosing an auth protocol re-enables the privacy combo and enables its phrase only if a priv
    // protocol is chosen; choosing none disables both privacy controls.
    if (index != 0) {
        ui->line_edit_auth_pass->setEnabled(true);
        ui->combo_box_priv_prot->setEnabled(true);
        ui->line_edit_priv_pass->setEnabled(ui->combo_box_priv_prot->currentIndex() != 0);
    } else {
        ui->combo_box_priv_prot->setEnabled(false);
        ui->line_edit_priv_pass->setEnabled(false);
    }
}

void Properties::on_combo_box_priv_prot_activated(int index)
{
    ui->line_edit_priv_pass->setEnabled(index != 0);
}

void Properties::on_push_button_ok_clicked()
{
    const int authCombo = ui->combo_box_auth_prot->currentIndex();
    // An index outside the table, such as -1 for an empty combo, falls back to id 1.
    long authId = authCombo >= 0 && authCombo < 3 ? kAuthIds[authCombo] : 1;
    long privId = 1;
    // An empty auth phrase or no auth protocol forces no privacy as well and clears the priv
    // phrase. For example, auth index 1 with an empty phrase stores ids 1 and 1 and no phrases.
    if (ui->line_edit_auth_pass->text().isEmpty() || authId == 1) {
        authId = 1;
        privId = 1;
        ui->line_edit_priv_pass->clear();
    } else {
        const int privCombo = ui->combo_box_priv_prot->currentIndex();
        privId = privCombo >= 0 && privCombo < 5 ? kPrivIds[privCombo] : 1;
    }
    // An empty priv phrase means no privacy, and no privacy empties the phrase, so a stored
    // privacy protocol always comes with a phrase.
    if (ui->line_edit_priv_pass->text().isEmpty())
        privId = 1;
    else if (privId == 1)
        ui->line_edit_priv_pass->clear();

    const QString name = ui->combo_box_sec_name->currentText();
    // The security model refuses shorter pass phrases: the user would never answer.
    const bool authShort
        = authId != 1 && toOctets(ui->line_edit_auth_pass->text()).len() < USM_MIN_PASS_PHRASE;
    const bool privShort
        = privId != 1 && toOctets(ui->line_edit_priv_pass->text()).len() < USM_MIN_PASS_PHRASE;
    // Short phrases stop OK before anything is stored; when both phrases are short, focus goes to
    // the auth field first.
    if (m_usm && !name.isEmpty() && (authShort || privShort)) {
        QMessageBox::warning(this, tr("Warning"),
                             tr("A pass phrase must have at least 8 characters. Nothing was stored."));
        (authShort ? ui->line_edit_auth_pass : ui->line_edit_priv_pass)->setFocus();
        return;
    }
    // The user is replaced by a delete followed by an add, then reloaded so the editors show what
    // the table now holds.
    if (m_usm && !name.isEmpty()) {
        m_usm->delete_usm_user(toOctets(name));
        m_usm->add_usm_user(toOctets(name), authId, privId, toOctets(ui->line_edit_auth_pass->text()),
                            toOctets(ui->line_edit_priv_pass->text()));
        on_combo_box_sec_name_activated(name);
    }
    // The dialog is accepted even with no user table or no name, in which case nothing is stored.
    accept();
    close();
}

void Properties::on_push_button_add_user_clicked()
{
    if (!m_usm)
        return;
    DialogAddUser dialog;
    dialog.setWindowTitle(tr("Add User Dialog"));
    dialog.setWindowIcon(QIcon(QStringLiteral(":/images/img103.png")));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString name = dialog.returnAddUserStr();
    if (name.isEmpty())
        return;
    // An existing user of the same name is replaced by one with ids 1 and 1 and empty phrases. The
    // combo ends with the name once, at the top.
    m_usm->delete_usm_user(toOctets(name));
    m_usm->add_usm_user(toOctets(name), 1, 1, OctetStr(), OctetStr());
    for (int i = ui->combo_box_sec_name->count() - 1; i >= 0; --i) {
        if (ui->combo_box_sec_name->itemText(i) == name)
            ui->combo_box_sec_name->removeItem(i);
    }
    ui->combo_box_sec_name->insertItem(0, name);
    ui->combo_box_sec_name->setCurrentIndex(0);
    on_combo_box_sec_name_activated(name);
}

void Properties::on_push_button_del_user_clicked()
{
    if (!m_usm)
        return;
    const int current = ui->combo_box_sec_name->currentIndex();
    if (current >= 0) {
        m_usm->delete_usm_user(toOctets(ui->combo_box_sec_name->currentText()));
        ui->combo_box_sec_name->removeItem(current);
    }
    // After a delete, index 0 is chosen and loaded; with an empty combo its empty text disables
    // the editors.
    ui->combo_box_sec_name->setCurrentIndex(0);
    on_combo_box_sec_name_activated(ui->combo_box_sec_name->currentText());
}

void Properties::on_push_button_reset_clicked()
{
    on_combo_box_sec_name_activated(ui->combo_box_sec_name->currentText());
}
