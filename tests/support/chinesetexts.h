#pragma once

#include <QTranslator>

// The program's Chinese texts, installed while it lives when wanted.
class ChineseTexts
{
public:
    explicit ChineseTexts(bool wanted);
    ~ChineseTexts();
    ChineseTexts(const ChineseTexts &) = delete;
    ChineseTexts &operator=(const ChineseTexts &) = delete;

    // False when they were wanted and did not load.
    bool ready() const { return m_ready; }

private:
    QTranslator m_translator;
    bool m_ready = true;
};
