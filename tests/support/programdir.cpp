/*
 * Sets up the program under dir: paths first, then directories, then the loaded tables.
 */
#include "programdir.h"

#include "inital.h"

void prepareProgramDir(const QString &dir)
{
    fill_path(dir);
    creat_path();
    sEvent_Init_Font();
    info_init();
}
