/*
 * Loads the Chinese translation from resources only when asked, and installs it for as long as the
 * object lives.
 */
#include "chinesetexts.h"

#include <QCoreApplication>

ChineseTexts::ChineseTexts(bool wanted)
{
    if (!wanted)
        return;
    m_ready = m_translator.load(QStringLiteral(":/zh.qm"));
    if (m_ready)
        QCoreApplication::installTranslator(&m_translator);
}

ChineseTexts::~ChineseTexts()
{
    // Runs even when nothing was installed; Qt then simply finds no translator to remove.
    QCoreApplication::removeTranslator(&m_translator);
}
