#pragma once

#include <QMessageBox>
#include <QStringList>

class QFontMetrics;
class QLabel;
class QPlainTextEdit;

// A notice box that shows its whole text, sized to it (within the screen), and
// the names it is about in a list that scrolls, each line whole (wrapped
// where it is wider than the box). A path in the text is broken over lines
// only after a "/" and only when it is wider than the box; text() gives the
// text as it was set.
class FileNoticeBox : public QMessageBox
{
    Q_OBJECT
public:
    FileNoticeBox(const QString &title, QWidget *parent);

    // The text; paths: the names in it that are never broken at a dot.
    void setNotice(const QString &text, const QStringList &paths = {});
    // Adds these lines to the list (the list is shown once it has one).
    void addNames(const QStringList &names);
    QStringList names() const;
    int nameCount() const;
    // The label that shows the text, the list of names.
    QLabel *noticeLabel() const { return m_label; }
    QPlainTextEdit *nameList() const { return m_list; }
    // The path with no line break in it, or breaks only after a "/" when it is wider than width.
    static QString unbrokenPath(const QString &path, const QFontMetrics &metrics, int width);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void placeContents();
    void fitToText();
    // The text and the list at this width, the box sized to them.
    void placeAt(int width);
    // The widest QMessageBox lets itself be on this screen.
    int boxWidthLimit() const;
    int contentWidth() const;
    QString shown(const QString &text, int width) const;

    QLabel *m_label = nullptr;
    QPlainTextEdit *m_list = nullptr;
    QStringList m_names;
    QString m_text;
    QStringList m_paths;
    bool m_placed = false;
};
