#include "brisvelhomemsg.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <cstdlib>

#include <xcb/xcb.h>

#include "popupplacement.h"
#include "ui_brisvelhomemsg.h"

namespace {

constexpr int kWidth = 252;
constexpr int kHeight = 172;

QRect availableArea()
{
    if (QScreen *screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry();
    return QRect(0, 0, 1024, 768);
}

// A window of the station's own: not a menu, tool tip or other pop-up, which
// the notice must not cover.
bool isStationWindow(QObject *object)
{
    if (!object->isWidgetType())
        return false;
    const auto *w = static_cast<QWidget *>(object);
    if (!w->isWindow())
        return false;
    const Qt::WindowType kind = w->windowType();
    return kind != Qt::Popup && kind != Qt::ToolTip && kind != Qt::SplashScreen;
}

// An open dialog the notice must keep clear of, or a widget inside one.
QWidget *modalWindowOf(QObject *object)
{
    if (!object->isWidgetType())
        return nullptr;
    QWidget *window = static_cast<QWidget *>(object)->window();
    return window->isModal() && isStationWindow(window) ? window : nullptr;
}

} // namespace

BrisvelHomeMsg::BrisvelHomeMsg(const QString &title, QWidget *parent)
    : QFrame(parent)
    , ui(new Ui::BrisvelHomeMsg)
{
    ui->setupUi(this);
    ui->label_title->setText(title);
    setObjectName(QStringLiteral("BaseFrame"));
    createFrame();
    createEventFilter();

    const QRect area = availableArea();
    // First column and row past the free area.
    const int right = area.x() + area.width();
    const int bottom = area.y() + area.height();
    move(right - kWidth, bottom);
    showAnimation();
}

BrisvelHomeMsg::~BrisvelHomeMsg()
{
    delete ui;
}

void BrisvelHomeMsg::createFrame()
{
    setFixedSize(kWidth, kHeight);
    // A notice, not a window to work in: the window manager does not place,
    // frame or focus it, and neither a show nor a click takes the focus
    // from the window the operator types in, a dialog included.
    setWindowFlags(Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint
                   | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    for (QWidget *child : findChildren<QWidget *>())
        child->setFocusPolicy(Qt::NoFocus);
    setButtonIcon(ui->m_pButtonClose, EButtonMouseDefault);
}

void BrisvelHomeMsg::createEventFilter()
{
    ui->m_pButtonClose->installEventFilter(this);
    installEventFilter(this);
    // Windows that open, close or move: the notice keeps clear of an open
    // dialog's buttons and stays over it.
    qApp->installEventFilter(this);
    // The X server's own word that a station window has the focus again,
    // and of windows mapped or restacked over the notice.
    qApp->installNativeEventFilter(this);
    watchStacking();
}

namespace {

xcb_connection_t *xConnection()
{
    if (auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>())
        return x11->connection();
    return nullptr;
}

xcb_window_t rootOf(xcb_connection_t *c)
{
    const xcb_setup_t *setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    return it.rem ? it.data->root : XCB_WINDOW_NONE;
}

// The children of window, bottom first; its parent in *parent.
QList<xcb_window_t> childrenOf(xcb_connection_t *c, xcb_window_t window, xcb_window_t *parent = nullptr)
{
    QList<xcb_window_t> out;
    xcb_query_tree_reply_t *reply = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (!reply)
        return out;
    const xcb_window_t *kids = xcb_query_tree_children(reply);
    for (int i = 0; i < xcb_query_tree_children_length(reply); ++i)
        out.append(kids[i]);
    if (parent)
        *parent = reply->parent;
    free(reply);
    return out;
}

// The child of the root that holds window (a window manager's frame, or the window itself).
xcb_window_t topOf(xcb_connection_t *c, xcb_window_t root, xcb_window_t window)
{
    for (int depth = 0; depth < 16 && window != XCB_WINDOW_NONE; ++depth) {
        xcb_window_t parent = XCB_WINDOW_NONE;
        childrenOf(c, window, &parent);
        if (parent == root || parent == XCB_WINDOW_NONE)
            return window;
        window = parent;
    }
    return XCB_WINDOW_NONE;
}

} // namespace

void BrisvelHomeMsg::watchStacking()
{
    static bool watching = false;
    xcb_connection_t *c = xConnection();
    if (watching || !c)
        return;
    watching = true;
    const xcb_window_t root = rootOf(c);
    // Added to what Qt selects on the root already.
    xcb_get_window_attributes_reply_t *attrs
        = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr);
    const quint32 mask = (attrs ? attrs->your_event_mask : 0) | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    free(attrs);
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
}

void BrisvelHomeMsg::queueStackCheck()
{
    if (m_stackCheckQueued)
        return;
    m_stackCheckQueued = true;
    // A burst of restacks is looked at once, when it has settled.
    QTimer::singleShot(50, this, &BrisvelHomeMsg::keepAboveStation);
}

void BrisvelHomeMsg::keepAboveStation()
{
    m_stackCheckQueued = false;
    xcb_connection_t *c = xConnection();
    if (!c || !isVisible() || !testAttribute(Qt::WA_WState_Created))
        return;
    const xcb_window_t root = rootOf(c);
    const xcb_window_t own = topOf(c, root, xcb_window_t(winId()));
    QSet<xcb_window_t> station;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w != this && w->isVisible() && isStationWindow(w) && w->testAttribute(Qt::WA_WState_Created))
            station.insert(topOf(c, root, xcb_window_t(w->winId())));
    }
    const QList<xcb_window_t> stack = childrenOf(c, root);
    const int ownAt = stack.indexOf(own);
    if (ownAt < 0)
        return;
    xcb_window_t highest = XCB_WINDOW_NONE;
    for (int i = ownAt + 1; i < stack.size(); ++i) {
        if (station.contains(stack.at(i)))
            highest = stack.at(i);
    }
    if (highest == XCB_WINDOW_NONE)
        return;
    // Just above it: another program's window over both stays over both.
    const quint32 values[] = { highest, XCB_STACK_MODE_ABOVE };
    xcb_configure_window(c, own, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    xcb_flush(c);
}

QPoint BrisvelHomeMsg::restingPlace() const
{
    const QRect area = availableArea();
    // The bottom right corner, above the clear area when it is there.
    QPoint corner(area.x() + area.width() - kWidth, area.y() + area.height() - kHeight);
    if (m_clearArea.isValid() && QRect(corner, QSize(kWidth, kHeight)).intersects(m_clearArea))
        corner.setY(qMax(area.y(), m_clearArea.top() - kHeight));

    // Over open dialogs: clear of what they show, beside them where there is room.
    QList<PopupPlacement::Dialog> dialogs;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w != this && w->isVisible() && isStationWindow(w) && w->isModal())
            dialogs.append(PopupPlacement::dialogOf(w));
    }
    return PopupPlacement::place(area, QSize(kWidth, kHeight), corner, m_clearArea, dialogs);
}

void BrisvelHomeMsg::setClearArea(const QRect &area)
{
    m_clearArea = area;
    place();
}

void BrisvelHomeMsg::place()
{
    const QPoint end = restingPlace();
    auto *animation = findChild<QPropertyAnimation *>(QStringLiteral("slideAnimation"));
    if (animation && animation->state() == QAbstractAnimation::Running) {
        // No slide across an open dialog: there at once.
        if (!modalDialogOpen()) {
            animation->setEndValue(end);
            return;
        }
        animation->stop();
    }
    if (pos() != end)
        move(end);
}

bool BrisvelHomeMsg::modalDialogOpen()
{
    QWidget *modal = QApplication::activeModalWidget();
    return modal && modal->isVisible();
}

void BrisvelHomeMsg::setVisible(bool visible)
{
    m_wanted = visible;
    QFrame::setVisible(visible);
    if (visible) {
        // Shown on top already: placed and made to answer over an open dialog.
        answerOverDialog();
        place();
        queueStackCheck();
    }
}

void BrisvelHomeMsg::answerOverDialog()
{
    if (QWindow *own = windowHandle()) {
        QWindow *modal = QGuiApplication::modalWindow();
        if (own->transientParent() != modal)
            own->setTransientParent(modal);
    }
}

// An open dialog leaves the notice in sight, above it, clear of its
// buttons and fields, and answering its own Close (the open dialog would
// block it otherwise); raised again above what another program may have
// put over it.
void BrisvelHomeMsg::followDialogs()
{
    m_followQueued = false;
    if (!m_wanted)
        return;
    if (!isVisible())
        QFrame::setVisible(true);
    answerOverDialog();
    place();
    raise();
    queueStackCheck();
}

void BrisvelHomeMsg::queueFollow(bool activated)
{
    // The modal state is settled once the window's show or hide is done.
    if (!m_followQueued) {
        m_followQueued = true;
        QTimer::singleShot(0, this, &BrisvelHomeMsg::followDialogs);
    }
    // A window manager may restack the activated window a moment after it
    // gave it the focus: on top once more then.
    if (activated)
        QTimer::singleShot(300, this, &BrisvelHomeMsg::followDialogs);
}

// Qt tells no activation when the focus was away for only a moment (it
// waits that long before it deactivates), yet the window manager raised the
// window it gave the focus back to: its X focus event is taken as well.
bool BrisvelHomeMsg::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_CONFIGURE_NOTIFY || type == XCB_MAP_NOTIFY) {
        const xcb_window_t changed = type == XCB_CONFIGURE_NOTIFY
            ? static_cast<const xcb_configure_notify_event_t *>(message)->window
            : static_cast<const xcb_map_notify_event_t *>(message)->window;
        if (m_wanted && testAttribute(Qt::WA_WState_Created) && changed != xcb_window_t(winId()))
            queueStackCheck();
        return false;
    }
    if (type != XCB_FOCUS_IN)
        return false;
    const auto *focus = static_cast<const xcb_focus_in_event_t *>(message);
    if (focus->mode != XCB_NOTIFY_MODE_NORMAL || focus->detail == XCB_NOTIFY_DETAIL_INFERIOR
        || focus->detail == XCB_NOTIFY_DETAIL_POINTER)
        return false;
    QWidget *window = QWidget::find(WId(focus->event));
    if (window && window != this && isStationWindow(window) && !m_followQueued)
        queueFollow(true);
    return false;
}

void BrisvelHomeMsg::showAnimation()
{
    const QPoint end = restingPlace();
    auto *animation = new QPropertyAnimation(this, "pos", this);
    animation->setObjectName(QStringLiteral("slideAnimation"));
    animation->setDuration(500);
    animation->setEasingCurve(QEasingCurve::Linear);
    animation->setStartValue(pos());
    animation->setEndValue(end);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void BrisvelHomeMsg::setButtonIcon(QToolButton *button, EButtonMouseState state)
{
    const QPixmap sprite(QStringLiteral(":/images/btn_close.png"));
    const int w = sprite.width() / 4;
    const QPixmap frame = sprite.copy(w * static_cast<int>(state), 0, w, sprite.height());
    button->setIcon(QIcon(frame));
    button->setIconSize(QSize(w, sprite.height()));
    m_closeState = state;
}

bool BrisvelHomeMsg::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // A station window that opens, closes or is activated (the window
    // manager raises it, maybe over the notice) brings the notice back on top.
    if ((type == QEvent::Show || type == QEvent::Hide || type == QEvent::Close
         || type == QEvent::WindowActivate)
        && watched != this && isStationWindow(watched) && !m_followQueued)
        queueFollow(type == QEvent::WindowActivate);
    // An open dialog that moves, is resized or shows other fields (another
    // tab): the notice keeps clear of them.
    else if ((type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show) && m_wanted
             && !m_followQueued && watched != this) {
        QWidget *dialog = modalWindowOf(watched);
        if (dialog && dialog != this)
            queueFollow(false);
    }
    if (watched == ui->m_pButtonClose) {
        switch (event->type()) {
        case QEvent::Enter:
            setButtonIcon(ui->m_pButtonClose, EButtonMouseEnter);
            break;
        case QEvent::Leave:
            setButtonIcon(ui->m_pButtonClose, EButtonMouseDefault);
            break;
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
                setButtonIcon(ui->m_pButtonClose, EButtonMousePress);
            break;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
                setButtonIcon(ui->m_pButtonClose, EButtonMouseEnter);
            break;
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void BrisvelHomeMsg::setContext(const QString &text)
{
    ui->label_context->setText(text);
}

QString BrisvelHomeMsg::context() const
{
    return ui->label_context->text();
}

void BrisvelHomeMsg::on_m_pButtonClose_clicked()
{
    emit CloseBtn_clicked();
}

void BrisvelHomeMsg::on_tb_ignore_clicked()
{
    emit CloseBtn_clicked();
}
