#include "filenoticebox.h"

#include <algorithm>

#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace {

// The text's width when it is short; paths and names widen it up to the screen.
constexpr int kTextWidth = 460;
// Rows of names the list shows before it scrolls.
constexpr int kListRows = 10;
// No line break here: put between the parts of a path that must stay on one line.
constexpr QChar kWordJoiner(0x2060);

} // namespace

QString FileNoticeBox::unbrokenPath(const QString &path, const QFontMetrics &metrics, int width)
{
    const bool fits = metrics.horizontalAdvance(path) <= width;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, path);
    QString out;
    out.reserve(path.size() + 16);
    qsizetype from = 0;
    while (breaks.toNextBoundary() != -1 && breaks.position() < path.size()) {
        const qsizetype at = breaks.position();
        out += QStringView(path).mid(from, at - from);
        if (fits || path.at(at - 1) != QLatin1Char('/'))
            out += kWordJoiner;
        from = at;
    }
    out += QStringView(path).mid(from);
    return out;
}

FileNoticeBox::FileNoticeBox(const QString &title, QWidget *parent)
    : QMessageBox(QMessageBox::Warning, title, QString(), QMessageBox::Ok, parent)
{
    setObjectName(QStringLiteral("fileNotice"));
    setTextFormat(Qt::PlainText);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("fileNoticeText"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A line a name, wrapped (a path anywhere) rather than cut at the box's edge.
    m_list = new QPlainTextEdit(this);
    m_list->setObjectName(QStringLiteral("fileNoticeNames"));
    m_list->setReadOnly(true);
    m_list->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_list->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setUndoRedoEnabled(false);
    m_list->hide();
}

void FileNoticeBox::setNotice(const QString &text, const QStringList &paths)
{
    m_text = text;
    m_paths = paths;
    m_paths.removeAll(QString());
    // The longest first: a kept-aside name begins with the name of its file.
    std::sort(m_paths.begin(), m_paths.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    setText(text);
    fitToText();
}

void FileNoticeBox::addNames(const QStringList &names)
{
    if (names.isEmpty())
        return;
    m_names += names;
    m_list->appendPlainText(names.join(QLatin1Char('\n')));
    m_list->show();
    fitToText();
}

QStringList FileNoticeBox::names() const
{
    return m_names;
}

int FileNoticeBox::nameCount() const
{
    return int(m_names.size());
}

void FileNoticeBox::showEvent(QShowEvent *event)
{
    QMessageBox::showEvent(event);
    fitToText();
}

void FileNoticeBox::changeEvent(QEvent *event)
{
    QMessageBox::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitToText();
}

// The text and the list stand where the box's own label would: the label keeps the text for text().
void FileNoticeBox::placeContents()
{
    auto *grid = qobject_cast<QGridLayout *>(layout());
    QLabel *own = findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    if (!grid || !own)
        return;
    own->hide();
    if (grid->indexOf(m_label) >= 0)
        return;
    int row = 0;
    int column = 1;
    int rows = 1;
    int columns = 1;
    const int at = grid->indexOf(own);
    if (at >= 0)
        grid->getItemPosition(at, &row, &column, &rows, &columns);
    auto *content = new QVBoxLayout;
    content->setContentsMargins(0, 0, 0, 0);
    content->addWidget(m_label);
    content->addWidget(m_list);
    grid->addLayout(content, row, column, rows, columns);
}

int FileNoticeBox::contentWidth() const
{
    const QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    const int screenWidth = s ? s->availableGeometry().width() : 1024;
    // Room for the icon, the margins and a window frame.
    const int limit = std::max(kTextWidth / 2, screenWidth * 4 / 5 - 120);
    const QFontMetrics metrics = m_label->fontMetrics();
    int wanted = std::min(kTextWidth, metrics.horizontalAdvance(m_text) + 8);
    for (const QString &p : m_paths)
        wanted = std::max(wanted, metrics.horizontalAdvance(p) + 8);
    if (!m_names.isEmpty()) {
        const QFontMetrics listMetrics = m_list->fontMetrics();
        // The first names stand for the others: a list of any length is measured in the same time.
        for (qsizetype i = 0; i < std::min<qsizetype>(m_names.size(), 64); ++i)
            wanted = std::max(wanted, listMetrics.horizontalAdvance(m_names.at(i)) + 40);
        wanted = std::max(wanted, kTextWidth);
    }
    return std::min(wanted, limit);
}

QString FileNoticeBox::shown(const QString &text, int width) const
{
    if (m_paths.isEmpty())
        return text;
    const QFontMetrics metrics = m_label->fontMetrics();
    QString out;
    out.reserve(text.size() + 32);
    for (qsizetype i = 0; i < text.size();) {
        const auto found = std::find_if(m_paths.cbegin(), m_paths.cend(), [&](const QString &p) {
            return QStringView(text).mid(i).startsWith(p);
        });
        if (found == m_paths.cend()) {
            out += text.at(i++);
            continue;
        }
        out += unbrokenPath(*found, metrics, width);
        i += found->size();
    }
    return out;
}

// Sized to the whole text: QMessageBox's own sizing reckons with its label, which is not shown.
void FileNoticeBox::fitToText()
{
    // Nothing to fit before the text is set (a style or font change may come first).
    if (m_text.isEmpty() && m_names.isEmpty())
        return;
    placeContents();
    int width = contentWidth();
    placeAt(width);
    // QMessageBox holds itself to a width of its own at each layout: the
    // text and the list are narrowed to fit within it, never cut by it.
    if (QLayout *l = layout()) {
        const int over = l->totalMinimumSize().width() - boxWidthLimit();
        if (over > 0) {
            width = std::max(kTextWidth / 2, width - over);
            placeAt(width);
        }
    }
}

int FileNoticeBox::boxWidthLimit() const
{
    const QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    const int screenWidth = s ? s->availableGeometry().width() : 1024;
    return screenWidth <= 1024 ? screenWidth : std::min(screenWidth - 480, 1000);
}

void FileNoticeBox::placeAt(int width)
{
    m_label->setText(shown(m_text, width));
    m_label->setFixedWidth(width);
    m_label->setMinimumHeight(std::max(0, m_label->heightForWidth(width)));
    if (!m_names.isEmpty()) {
        m_list->setFixedWidth(width);
        // Room for the first rows, a wrapped name taking two of them.
        const int rows = int(std::min<qsizetype>(m_names.size() + 1, kListRows));
        const QMargins margins = m_list->contentsMargins();
        m_list->setFixedHeight(rows * m_list->fontMetrics().lineSpacing() + 2 * m_list->frameWidth()
                               + int(2 * m_list->document()->documentMargin()) + margins.top()
                               + margins.bottom());
    }
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (QLayout *l = layout()) {
        l->invalidate();
        l->activate();
        const QSize least = l->totalMinimumSize();
        const int height = l->hasHeightForWidth() ? l->totalHeightForWidth(least.width()) : least.height();
        const QSize size(least.width(), std::max(height, least.height()));
        setMinimumSize(size);
        resize(size);
    }
}
