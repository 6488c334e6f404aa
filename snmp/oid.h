#pragma once

#include <QString>
#include <QVarLengthArray>

// An object identifier, kept as its sub-identifiers (inline up to the usual
// length, so copying one allocates nothing).
class Oid
{
public:
    Oid() = default;
    // Dotted decimal text, with or without a leading dot.
    explicit Oid(const char *dotted);
    explicit Oid(const QString &dotted);
    Oid(const quint32 *ids, int count);
    // From the engine's form (sub-identifiers as unsigned long); names
    // longer than an OID may be are cut at its limit.
    Oid(const unsigned long *ids, size_t count);

    bool valid() const { return !m_ids.isEmpty(); }
    int len() const { return int(m_ids.size()); }
    quint32 operator[](int i) const { return m_ids.at(i); }
    const quint32 *data() const { return m_ids.constData(); }
    const quint32 *begin() const { return m_ids.cbegin(); }
    const quint32 *end() const { return m_ids.cend(); }
    void append(quint32 id) { m_ids.append(id); }
    // Keeps the first count sub-identifiers.
    void truncate(int count) { m_ids.resize(qBound(0, count, len())); }
    // Dotted decimal text without a leading dot.
    QString get_printable() const;
    bool operator==(const Oid &other) const { return m_ids == other.m_ids; }
    bool operator!=(const Oid &other) const { return m_ids != other.m_ids; }

private:
    void parse(const QString &dotted);

    static constexpr int kInline = 16;
    static constexpr int kMaxLength = 128;
    QVarLengthArray<quint32, kInline> m_ids;
};
