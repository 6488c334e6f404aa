#pragma once

#include <QString>

// Style sheets shared by the dialogs of the logs, users and settings.
class AdminStyle
{
public:
    static QString background();
    static QString button();
    static QString header();
};
