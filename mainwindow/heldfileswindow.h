#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;

// A small window that stays on screen while list files held by another
// program are awaited: it names them and what waits for them, and goes away
// once the last one is loaded. The station monitors meanwhile.
class HeldFilesWindow : public QWidget
{
    Q_OBJECT
public:
    explicit HeldFilesWindow(QWidget *parent = nullptr);

    // Shows these files (hides the window when there are none).
    void showFiles(const QStringList &files);
    QStringList files() const { return m_files; }
    QString text() const;

private:
    QLabel *m_label = nullptr;
    QStringList m_files;
    QString m_text;
};
