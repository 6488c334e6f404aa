#pragma once

#include <QDialog>
#include <QModelIndex>
#include <QStringList>

class QLineEdit;
class QThread;
class QLabel;
class Ui_EmailSetDialog;

// Alarm e-mail settings: switch, sender, server, login, event mask and
// recipients. Edits stay private until OK (or Test) stores them.
class EmailSetDialog : public QDialog
{
    Q_OBJECT
public:
    explicit EmailSetDialog(QWidget *parent = nullptr);
    ~EmailSetDialog() override;

    // True while the test mail is on its way.
    bool testRunning() const { return m_testThread != nullptr; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_checkBox_smtpflag_clicked();
    void on_bt_eventselected_clicked();
    void on_bt_sendtest_clicked();
    void on_bt_ok_clicked();
    void on_bt_cancel_clicked();
    void on_bt_add_clicked();
    void on_bt_modify_clicked();
    void on_bt_delete_clicked();
    void on_listWidget_clicked(const QModelIndex &index);
    void on_bt_clearlogin_clicked();

private:
    void InitShowMessage();
    // Says, while alarms are on, that no event is selected.
    void showEventState();
    void On_Refresh_ListView();
    // Sender address and port checks; false after the warning was shown.
    // senderNeeded refuses an empty sender.
    bool checkFields(bool senderNeeded);
    // The port field as a number 1 to 65535, or 0 when it is not one.
    int portNumber() const;
    void refuseField(QLineEdit *field, const QString &text);
    QString passwordToStore() const;
    // Recipient list, then the record (smtp_changed set); false when the
    // list's file is held by another program now (the dialog stays).
    bool storeRecord();
    void warnIllegalFormat();
    // Runs the test mail off the GUI thread and shows its outcome.
    void startTestMail(const QString &to);
    void showPasswordState();

    Ui_EmailSetDialog *ui;
    bool m_mailOn = false;
    bool m_confirm = false;
    quint64 m_eventMask = 0;
    QLabel *m_noEventLabel = nullptr;
    QStringList m_recipients;
    // The list as the dialog opened: what it changed is applied to the list
    // as it is at OK.
    QStringList m_openedRecipients;
    // The stored password is kept here, never in the form; it is replaced
    // only by a typed one, and dropped only by Clear login.
    QString m_storedCode;
    QThread *m_testThread = nullptr;
};
