#pragma once

#include <QDialog>
#include <QString>

class Snmp;
class USM;
class v3MP;
namespace Ui {
class Properties;
}

// Editor of the SNMPv3 users held in the user table of the message
// processing object.
class Properties : public QDialog
{
    Q_OBJECT
public:
    explicit Properties(QWidget *parent = nullptr);
    ~Properties() override;

    // Binds the editor to the user table and fills it; without message
    // processing the editor stays empty and disabled.
    void set_snmp(Snmp *snmpObject);

private slots:
    void on_push_button_add_user_clicked();
    void on_push_button_del_user_clicked();
    void on_push_button_reset_clicked();
    void on_combo_box_auth_prot_activated(int index);
    void on_combo_box_priv_prot_activated(int index);
    void on_push_button_ok_clicked();

private:
    // Connected to the combo's textActivated by hand: no slot, so nothing is looked up by name.
    void on_combo_box_sec_name_activated(const QString &name);
    void setEditorsEnabled(bool on);

    v3MP *m_v3mp = nullptr;
    USM *m_usm = nullptr;
    Ui::Properties *ui = nullptr;
    Snmp *m_snmp = nullptr;
};
