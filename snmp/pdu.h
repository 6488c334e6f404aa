#pragma once

#include <QVector>

#include "octetstr.h"
#include "oid.h"
#include "vb.h"

// A protocol data unit: the varbinds of a request, reply or notification
// and the fields the callers read or set.
class Pdu
{
public:
    Pdu() = default;

    Pdu &operator+=(const Vb &vb);
    Pdu &operator+=(Vb &&vb);
    void reserve(int count) { m_vbs.reserve(count); }
    int get_vb_count() const { return int(m_vbs.size()); }
    // Copies varbind index into vb; false when out of range.
    bool get_vb(Vb &vb, int index) const;
    const Vb &vb(int index) const { return m_vbs.at(index); }
    const QVector<Vb> &vbs() const { return m_vbs; }
    void clear();

    int get_error_status() const { return m_errorStatus; }
    int get_error_index() const { return m_errorIndex; }
    void set_error_status(int status) { m_errorStatus = status; }
    void set_error_index(int index) { m_errorIndex = index; }

    // GETBULK: the first non_repeaters varbinds are asked once, the others
    // max_repetitions times.
    int get_non_repeaters() const { return m_nonRepeaters; }
    void set_non_repeaters(int n) { m_nonRepeaters = n < 0 ? 0 : n; }
    int get_max_repetitions() const { return m_maxRepetitions; }
    void set_max_repetitions(int n) { m_maxRepetitions = n < 0 ? 0 : n; }

    // The layer's number of the request; a reply carries the number of the
    // request it answers. 0 lets the layer pick one.
    unsigned long get_request_id() const { return m_requestId; }
    void set_request_id(unsigned long id) { m_requestId = id; }

    // Trap or inform identifier.
    void get_notify_id(Oid &id) const { id = m_notifyId; }
    const Oid &notify_id() const { return m_notifyId; }
    void set_notify_id(const Oid &id) { m_notifyId = id; }
    // True for an inform (answered by the layer).
    bool is_inform() const { return m_inform; }
    void set_inform(bool inform) { m_inform = inform; }

    // SNMPv3.
    void set_security_level(int level) { m_securityLevel = level; }
    int get_security_level() const { return m_securityLevel; }
    void set_context_name(const OctetStr &name) { m_contextName = name; }
    const OctetStr &get_context_name() const { return m_contextName; }
    void set_context_engine_id(const OctetStr &id) { m_contextEngineId = id; }
    const OctetStr &get_context_engine_id() const { return m_contextEngineId; }

private:
    QVector<Vb> m_vbs;
    int m_errorStatus = 0;
    int m_errorIndex = 0;
    int m_nonRepeaters = 0;
    int m_maxRepetitions = 0;
    unsigned long m_requestId = 0;
    Oid m_notifyId;
    bool m_inform = false;
    int m_securityLevel = 1;
    OctetStr m_contextName;
    OctetStr m_contextEngineId;
};
