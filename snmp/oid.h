#pragma once

#include <QString>
#include <QVector>

// An object identifier, kept as its sub-identifiers.
class Oid
{
public:
    Oid() = default;
    // Dotted decimal text, with or without a leading dot.
    explicit Oid(const char *dotted);
    explicit Oid(const QString &dotted);
    Oid(const quint32 *ids, int count);
    explicit Oid(QVector<quint32> ids)
        : m_ids(std::move(ids))
    {
    }

    bool valid() const { return !m_ids.isEmpty(); }
    int len() const { return int(m_ids.size()); }
    quint32 operator[](int i) const { return m_ids.at(i); }
    const QVector<quint32> &ids() const { return m_ids; }
    void append(quint32 id) { m_ids.append(id); }
    // Dotted decimal text without a leading dot.
    QString get_printable() const;
    bool operator==(const Oid &other) const { return m_ids == other.m_ids; }
    bool operator!=(const Oid &other) const { return m_ids != other.m_ids; }

private:
    void parse(const QString &dotted);

    QVector<quint32> m_ids;
};
