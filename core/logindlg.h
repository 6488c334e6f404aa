#pragma once

#include <QDialog>

class QTimer;
class Ui_logindlg;

// Login dialog: name, password and "Remember my login".
class logindlg : public QDialog
{
    Q_OBJECT
public:
    explicit logindlg(QWidget *parent = nullptr);
    ~logindlg() override;
    void showUserName(const QString &name);
    // The user list could not be read yet (held by another program, or not
    // openable now; why says which): the dialog says so, offers Retry and
    // tries again by itself. Once the list is read the login goes on: a
    // remembered login (autoLogin) completes alone, else name is pre-filled.
    void waitForUserFile(const QString &why, bool autoLogin, const QString &name);
    bool waitingForUserFile() const;
    // The error shown in the dialog after a refused try; empty when none.
    QString errorText() const;
    // Login was pressed with no account at all: the dialog was rejected.
    bool noUsers() const { return m_noUsers; }

private slots:
    void on_loginBtn_clicked();
    void on_exitBtn_clicked();
    void on_retryBtn_clicked();

private:
    void showWhy(const QString &why);
    void showError(const QString &text);

    Ui_logindlg *ui;
    QTimer *m_userFileTimer = nullptr;
    bool m_autoLogin = false;
    bool m_noUsers = false;
    QString m_name;
};

// The remembered login, when it matches an account: true, the user logged in.
bool remembered_login();
// Automatic login or the dialog; true when a user is logged in.
bool login_branch(logindlg &dlg);
