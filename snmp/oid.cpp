/*
 * Builds an OID from dotted text or from arrays of sub-identifiers, and prints it back as dotted
 * decimal. parse leaves the OID unchanged on invalid text.
 */
#include "oid.h"

#include <QStringList>

Oid::Oid(const char *dotted)
{
    parse(QString::fromLatin1(dotted));
}

Oid::Oid(const QString &dotted)
{
    parse(dotted);
}

Oid::Oid(const quint32 *ids, int count)
{
    if (ids && count > 0)
        m_ids.append(ids, count);
}

Oid::Oid(const unsigned long *ids, size_t count)
{
    if (!ids || count == 0)
        return;
    // Longer arrays are cut to kMaxLength, and each value is truncated to 32 bits.
    const int length = int(qMin(count, size_t(kMaxLength)));
    m_ids.resize(length);
    for (int i = 0; i < length; ++i)
        m_ids[i] = quint32(ids[i]);
}

void Oid::parse(const QString &dotted)
{
    QString text = dotted.trimmed();
    if (text.startsWith(QLatin1Char('.')))
        text.remove(0, 1);
    if (text.isEmpty())
        return;
    QVarLengthArray<quint32, kInline> ids;
    const QStringList parts = text.split(QLatin1Char('.'));
    for (const QString &part : parts) {
        bool ok = false;
        const quint32 id = part.toUInt(&ok, 10);
        // Example: ".1.3.6" gives 1, 3, 6 once the leading dot is dropped. "1..3" fails on its
        // empty part, and "1.+3" fails because a part must begin with a digit.
        if (!ok || part.isEmpty() || !part.at(0).isDigit())
            return;
        ids.append(id);
    }
    // Text with too many parts is rejected whole rather than truncated.
    if (ids.size() > kMaxLength)
        return;
    m_ids = std::move(ids);
}

QString Oid::get_printable() const
{
    QString text;
    text.reserve(m_ids.size() * 3);
    for (int i = 0; i < m_ids.size(); ++i) {
        if (i)
            text += QLatin1Char('.');
        text += QString::number(m_ids.at(i));
    }
    return text;
}
