/*
 * Turns a notifier's status into a short label text and a longer tool tip for the mail or the SMS
 * channel; both are empty when the channel is off. showStatus builds both from the same status and
 * sets each only when it differs. The text joins short parts into "Mail: …" or "SMS: …", or says
 * OK when there are none. The tip starts with that same text, then adds the full failure message,
 * the refused lists, the skipped-lines text and a sentence on missing events.
 */
#include "notifyfield.h"

#include <QCoreApplication>

namespace {

// Uses the context "NotifyField", the same one given to each QT_TRANSLATE_NOOP below, so the
// marked strings find their translations.
QString trField(const char *text)
{
    return QCoreApplication::translate("NotifyField", text);
}

} // namespace

NotifyField::NotifyField(Kind kind, QWidget *parent)
    : QLabel(parent)
    , m_kind(kind)
{
    setObjectName(kind == Mail ? QStringLiteral("mailFieldLabel") : QStringLiteral("smsFieldLabel"));
    // Plain text, so failure messages and recipient names are never read as markup.
    setTextFormat(Qt::PlainText);
}

QString NotifyField::fieldText(Kind kind, const NotifierStatus &status, bool on, bool eventsSelected)
{
    if (!on)
        return QString();
    QStringList parts;
    // Paused wins over failing: a failure shows in the text only when the channel is not paused,
    // though the tip still carries it.
    if (status.paused)
        parts << (kind == Mail ? trField(QT_TRANSLATE_NOOP("NotifyField", "paused, check Email Set"))
                               : trField(QT_TRANSLATE_NOOP("NotifyField", "paused, check SMS Set")));
    else if (!status.failure.isEmpty())
        parts << trField(QT_TRANSLATE_NOOP("NotifyField", "failing"));
    if (status.waiting > 0)
        parts << trField(QT_TRANSLATE_NOOP("NotifyField", "%1 waiting")).arg(status.waiting);
    if (status.nextTry.isValid())
        parts << trField(QT_TRANSLATE_NOOP("NotifyField", "next try %1"))
                     .arg(status.nextTry.toLocalTime().toString(QStringLiteral("HH:mm:ss")));
    // Both refused lists count together. For example, refused {a} and refusedForNow {b, c} give
    // "refused a +2".
    const QStringList refused = status.refused + status.refusedForNow;
    if (!refused.isEmpty()) {
        parts << (refused.size() == 1
                      ? trField(QT_TRANSLATE_NOOP("NotifyField", "refused %1")).arg(refused.first())
                      : trField(QT_TRANSLATE_NOOP("NotifyField", "refused %1 +%2"))
                            .arg(refused.first())
                            .arg(refused.size() - 1));
    }
    if (!eventsSelected)
        parts << trField(QT_TRANSLATE_NOOP("NotifyField", "no event selected"));
    // Singular and plural are separate strings, so each can be translated whole.
    if (status.skipped == 1)
        parts << trField(QT_TRANSLATE_NOOP("NotifyField", "1 damaged queue line skipped"));
    else if (status.skipped > 1)
        parts << trField(QT_TRANSLATE_NOOP("NotifyField", "%1 damaged queue lines skipped"))
                     .arg(status.skipped);
    if (parts.isEmpty())
        return kind == Mail ? trField(QT_TRANSLATE_NOOP("NotifyField", "Mail: OK"))
                            : trField(QT_TRANSLATE_NOOP("NotifyField", "SMS: OK"));
    // The separator is translated too, for languages that join lists differently.
    const QString state = parts.join(trField(QT_TRANSLATE_NOOP("NotifyField", ", ")));
    return kind == Mail ? trField(QT_TRANSLATE_NOOP("NotifyField", "Mail: %1")).arg(state)
                        : trField(QT_TRANSLATE_NOOP("NotifyField", "SMS: %1")).arg(state);
}

QString NotifyField::fieldToolTip(Kind kind, const NotifierStatus &status, bool on, bool eventsSelected)
{
    if (!on)
        return QString();
    // The tip's first line is always the label text, so the tip never says less than the label.
    QStringList lines { fieldText(kind, status, on, eventsSelected) };
    if (!status.failure.isEmpty())
        lines << status.failure;
    // The tip keeps the two refused lists apart, where the label merges them.
    if (!status.refused.isEmpty())
        lines << trField(QT_TRANSLATE_NOOP("NotifyField", "Refused for good: %1"))
                     .arg(status.refused.join(QStringLiteral(", ")));
    if (!status.refusedForNow.isEmpty())
        lines << trField(QT_TRANSLATE_NOOP("NotifyField", "Refused, tried again later: %1"))
                     .arg(status.refusedForNow.join(QStringLiteral(", ")));
    if (!status.skippedText.isEmpty())
        lines << status.skippedText;
    if (!eventsSelected)
        lines << (kind == Mail ? trField(QT_TRANSLATE_NOOP(
                      "NotifyField", "No event is selected in Email Set: no alarm mail is sent."))
                               : trField(QT_TRANSLATE_NOOP(
                                   "NotifyField", "No event is selected in SMS Set: no alarm SMS is sent.")));
    return lines.join(QLatin1Char('\n'));
}

void NotifyField::showStatus(const NotifierStatus &status, bool on, bool eventsSelected)
{
    const QString shown = fieldText(m_kind, status, on, eventsSelected);
    // Text and tip are set only when they change, so repeated calls with the same status leave the
    // label alone.
    if (text() != shown)
        setText(shown);
    const QString tip = fieldToolTip(m_kind, status, on, eventsSelected);
    if (toolTip() != tip)
        setToolTip(tip);
    // The notifier says each failure on stderr itself.
}
