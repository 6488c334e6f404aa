#include "filenoticebox.h"

#include <algorithm>

#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QScrollBar>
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
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("fileNoticeNames"));
    m_list->setUniformItemSizes(true);
    m_list->setWordWrap(false);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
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
    m_list->addItems(names);
    m_list->show();
    fitToText();
}

QStringList FileNoticeBox::names() const
{
    QStringList out;
    out.reserve(m_list->count());
    for (int i = 0; i < m_list->count(); ++i)
        out << m_list->item(i)->text();
    return out;
}

int FileNoticeBox::nameCount() const
{
    return m_list->count();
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
    if (m_list->count() > 0) {
        const QFontMetrics listMetrics = m_list->fontMetrics();
        // The first names stand for the others: a list of any length is measured in the same time.
        for (int i = 0; i < std::min(m_list->count(), 64); ++i)
            wanted = std::max(wanted, listMetrics.horizontalAdvance(m_list->item(i)->text()) + 40);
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
    placeContents();
    const int width = contentWidth();
    m_label->setText(shown(m_text, width));
    m_label->setFixedWidth(width);
    m_label->setMinimumHeight(m_label->heightForWidth(width));
    if (m_list->count() > 0) {
        m_list->setFixedWidth(width);
        const int rowHeight = std::max(m_list->sizeHintForRow(0), m_list->fontMetrics().height());
        const int rows = std::min(m_list->count(), kListRows);
        const int bar = m_list->horizontalScrollBar()->sizeHint().height();
        m_list->setFixedHeight(rows * rowHeight + 2 * m_list->frameWidth() + bar);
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
