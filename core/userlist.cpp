// Placeholder until the user and recipient list routines land.
#include "api.h"
#include "inital.h"

void user_init() {}
void sSmtp_User_Init() {}
void sSMS_User_Init() {}
int add_user(const QString &, const QString &, unsigned char) { return -1; }
int delete_user(const QString &, const QString &) { return -1; }
int sModify_user(const QString &, const QString &, const QString &) { return -1; }
void sModify_Smtp_User(const QStringList &) {}
void sModify_SMS_User(const QStringList &) {}
int set_auto_login(const QString &, const QString &, unsigned char, unsigned char) { return 0; }
