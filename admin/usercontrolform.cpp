/*
 * Lists the station's users in a four-column table and lets the logged-in user add users through
 * UserSetDialog, delete them through delete_user() and change their passwords through
 * ChangePWDialog. A click on a row stores its index in the global sel_row. It enables delete and
 * change-password only when that row's level is strictly below Globa.auto_level. Every button
 * action ends in endAction(), which disables both buttons again, so each later action needs a
 * fresh click. With no logged-in user (empty Globa.auto_name) nothing is listed, add and
 * change-password only warn, and delete does nothing.
 */
#include "usercontrolform.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QTableWidget>

#include "adminstyle.h"
#include "api.h"
#include "changepwdialog.h"
#include "inital.h"
#include "ui_usercontrolform.h"
#include "usersetdialog.h"

// Starts at 0. After a row is removed it can point past the last row, which is why the delete and
// change-password slots check it against the current row count before use.
int sel_row = 0;

namespace {
// Column indexes in the order of the header labels set in the constructor; Level and Code are
// hidden once users are listed.
enum Column
{
    LevelColumn = 0,
    NameColumn = 1,
    RoleColumn = 2,
    CodeColumn = 3
};
}

UserControlForm::UserControlForm(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::UserControlForm)
{
    ui->setupUi(this);
    QTableWidget *table = ui->tableWidget;
    table->setColumnCount(4);
    table->verticalHeader()->setVisible(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->horizontalHeader()->setFixedHeight(20);
    table->horizontalHeader()->setStyleSheet(AdminStyle::header());
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setHorizontalHeaderLabels({ tr("Level"), tr("User name"), tr("Role"), tr("Code") });
    // Only users at or below the logged-in level are added. For example, with auto_level 2, users
    // of levels 0, 1 and 2 are shown and a level 3 user is not.
    if (!Globa.auto_name.isEmpty()) {
        for (const _USER &user : user_list) {
            if (user.level <= Globa.auto_level)
                appendRow(user.name, user.level);
        }
        // The level column is only hidden, not dropped, because on_tableWidget_itemClicked reads
        // the level back from it to decide what may be changed.
        table->hideColumn(LevelColumn);
        table->hideColumn(CodeColumn);
    }
    // Both buttons stay disabled until a row is clicked, since sel_row does not yet refer to a row
    // the user chose.
    ui->bt_delUser->setEnabled(false);
    ui->bt_changePW->setEnabled(false);
}

UserControlForm::~UserControlForm()
{
    delete ui;
}

// The code column stays empty: passwords are kept as hashes only and are
// never placed in a widget.
void UserControlForm::appendRow(const QString &name, unsigned char level)
{
    QTableWidget *table = ui->tableWidget;
    // New rows go at the end, so rows appear in user_list order followed by users added while the
    // dialog is open.
    const int row = table->rowCount();
    table->insertRow(row);
    // The level is kept as decimal text; the click handler turns it back into a number with
    // toInt().
    table->setItem(row, LevelColumn, new QTableWidgetItem(QString::number(level)));
    table->setItem(row, NameColumn, new QTableWidgetItem(name));
    table->setItem(row, RoleColumn, new QTableWidgetItem(userLevelText(level)));
    table->setItem(row, CodeColumn, new QTableWidgetItem(QString()));
}

// Clearing focus together with disabling both buttons means the next delete or password change
// needs a new click, which sets sel_row again.
void UserControlForm::endAction()
{
    ui->bt_delUser->setEnabled(false);
    ui->bt_changePW->setEnabled(false);
    ui->tableWidget->clearFocus();
}

void UserControlForm::warnNoUser()
{
    QMessageBox::warning(nullptr, tr("Warning"), tr("The current user nmae can not be empty!"),
                         QMessageBox::Yes);
}

void UserControlForm::on_tableWidget_itemClicked(QTableWidgetItem *item)
{
    if (!item)
        return;
    // sel_row is set before the level check, so a row whose buttons stay disabled still becomes
    // the row later actions refer to.
    sel_row = item->row();
    const QTableWidgetItem *levelItem = ui->tableWidget->item(sel_row, LevelColumn);
    // A row without a level item counts as the logged-in user's own level, which leaves both
    // buttons disabled.
    const int level = levelItem ? levelItem->text().toInt() : Globa.auto_level;
    // Only strictly lower levels may be changed. A user of the same level, the logged-in user
    // included, cannot be deleted or given a new password here.
    const bool lower = level < Globa.auto_level;
    ui->bt_delUser->setEnabled(lower);
    ui->bt_changePW->setEnabled(lower);
}

void UserControlForm::on_bt_addUser_clicked()
{
    if (Globa.auto_name.isEmpty()) {
        warnNoUser();
    } else {
        UserSetDialog dialog;
        dialog.setWindowFlags(Qt::WindowCloseButtonHint);
        dialog.setWindowIcon(QIcon(QStringLiteral(":/images/img23.png")));
        // After an accepted dialog the new row is built from the last entry of user_list; a
        // cancelled dialog or an empty list adds nothing.
        if (dialog.exec() == QDialog::Accepted && !user_list.isEmpty())
            appendRow(user_list.last().name, user_list.last().level);
    }
    endAction();
}

void UserControlForm::on_bt_delUser_clicked()
{
    QTableWidget *table = ui->tableWidget;
    // Without a logged-in user this does nothing and shows no warning. The row index is
    // range-checked because sel_row may still name a removed row.
    if (!Globa.auto_name.isEmpty() && sel_row >= 0 && sel_row < table->rowCount()) {
        const QTableWidgetItem *nameItem = table->item(sel_row, NameColumn);
        // A row without a name item passes an empty name to delete_user().
        const int result = delete_user(nameItem ? nameItem->text() : QString());
        // delete_user() returning -1 (failure) or 1 (no such user) is reported and leaves the
        // table as it is; any other result removes the row.
        if (result == -1 || result == 1) {
            QMessageBox box(QMessageBox::Information, tr("Delete"),
                            result == -1 ? tr("Delete user failed!") : tr("The user does not exist!"),
                            QMessageBox::Ok);
            box.exec();
        } else {
            table->removeRow(sel_row);
        }
    }
    endAction();
}

void UserControlForm::on_bt_changePW_clicked()
{
    QTableWidget *table = ui->tableWidget;
    if (Globa.auto_name.isEmpty()) {
        warnNoUser();
    } else if (sel_row >= 0 && sel_row < table->rowCount()) {
        ChangePWDialog dialog;
        // Marks the dialog as changing another user's password rather than the logged-in user's
        // own; the name comes from the selected row.
        dialog.ownAccount = false;
        const QTableWidgetItem *nameItem = table->item(sel_row, NameColumn);
        dialog.userName = nameItem ? nameItem->text() : QString();
        dialog.setWindowFlags(Qt::WindowCloseButtonHint);
        dialog.setWindowIcon(QIcon(QStringLiteral(":/images/img35.png")));
        dialog.exec();
    }
    endAction();
}

void UserControlForm::on_bt_close_clicked()
{
    close();
}
