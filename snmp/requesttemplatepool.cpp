/*
 * Builds library request PDUs and reuses them across requests of the same shape. requestPdu first
 * looks for a kept template whose type and varbind list match. A list seen once is only noted as a
 * candidate; on its second sighting it is promoted into a kept slot, evicting that slot's old
 * template round-robin. A template holds a full PDU and a header without varbinds: each request
 * clones the header and takes either a spare varbind list or a clone of the full one. giveBack
 * returns a finished request's list to its template's spares, checking slot and generation so a
 * list never lands on a template that has replaced the one it came from. All state lives in one
 * static instance.
 */
#include "requesttemplatepool.h"

#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <QVarLengthArray>
#include <QVector>

#include "oid.h"
#include "pdu.h"
#include "vb.h"

namespace RequestTemplatePool {

namespace {

    // An OID in the library's form, on the stack for any usual length.
    struct LibraryOid
    {
        // name points into this object's own buffer, so it is valid only while this object lives
        // and the object must not be copied.
        explicit LibraryOid(const Oid &o)
        {
            buffer.resize(o.len());
            const quint32 *ids = o.data();
            for (int i = 0; i < o.len(); ++i)
                buffer[i] = ids[i];
            name = buffer.constData();
            length = size_t(buffer.size());
        }
        bool isEmpty() const { return length == 0; }
        QVarLengthArray<oid, MAX_OID_LEN> buffer;
        const oid *name = nullptr;
        size_t length = 0;
    };

    // An empty name adds nothing, so the library PDU can hold fewer varbinds than the request.
    // Requests built with withValue false always carry NULL values.
    void addVarbind(netsnmp_pdu *pdu, const Vb &vb, bool withValue)
    {
        const LibraryOid name(vb.get_oid());
        if (name.isEmpty())
            return;
        if (!withValue || vb.get_syntax() == sNMP_SYNTAX_NULL) {
            snmp_add_null_var(pdu, name.name, name.length);
            return;
        }
        switch (vb.get_syntax()) {
        case sNMP_SYNTAX_INT: {
            // The number is cut to 32 bits and sign-extended, so 4294967295 is sent as -1.
            const long value = long(qint32(vb.number()));
            snmp_pdu_add_variable(pdu, name.name, name.length, ASN_INTEGER, &value, sizeof(value));
            break;
        }
        case sNMP_SYNTAX_CNTR32:
        case sNMP_SYNTAX_GAUGE32:
        case sNMP_SYNTAX_TIMETICKS: {
            // Only the low 32 bits are sent, as an unsigned long.
            const u_long value = u_long(quint32(vb.number()));
            snmp_pdu_add_variable(pdu, name.name, name.length, vb.get_syntax(), &value, sizeof(value));
            break;
        }
        case sNMP_SYNTAX_OID: {
            const LibraryOid value(vb.oid_value());
            // The library takes the value length in bytes, not in sub-identifiers.
            snmp_pdu_add_variable(pdu, name.name, name.length, ASN_OBJECT_ID, value.name,
                                  value.length * sizeof(oid));
            break;
        }
        default:
            // Every other syntax, octet strings among them, sends the raw bytes tagged with the
            // Vb's syntax.
            snmp_pdu_add_variable(pdu, name.name, name.length, vb.get_syntax(), vb.bytes().constData(),
                                  size_t(vb.bytes().size()));
            break;
        }
    }

    // A request PDU of the given kind; GETBULK carries its two counts.
    netsnmp_pdu *createRequestOfType(int command, const Pdu &request)
    {
        // An unknown command falls back to GET.
        switch (command) {
        case SNMP_MSG_SET:
            return snmp_pdu_create(SNMP_MSG_SET);
        case SNMP_MSG_GETNEXT:
            return snmp_pdu_create(SNMP_MSG_GETNEXT);
        case SNMP_MSG_GETBULK: {
            netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GETBULK);
            pdu->non_repeaters = request.get_non_repeaters();
            pdu->max_repetitions = request.get_max_repetitions();
            return pdu;
        }
        default:
            return snmp_pdu_create(SNMP_MSG_GET);
        }
    }

    // A template of one shape. A list counts as such when it comes a second
    // time, as the same shared data (kept here, it cannot be freed and its
    // address used again).
    struct RequestTemplate
    {
        QVector<Vb> vbs;
        int type = -1;
        netsnmp_pdu *pdu = nullptr;
        // pdu without its varbinds, cloned for each request.
        netsnmp_pdu *header = nullptr;
        // Set from s_templates.generations on each promotion, so a LentList naming a slot that has
        // since been refilled no longer matches.
        quint64 generation = 0;
        // Lists of this shape back from finished requests.
        std::vector<netsnmp_variable_list *> spare;

        // Compares the shared data pointer, not the contents, so an equal list built separately
        // counts as a different shape.
        bool matches(int t, const QVector<Vb> &list) const
        {
            return type == t && vbs.constData() == list.constData() && vbs.size() == list.size();
        }
    };
    struct RequestTemplates
    {
        // The number of template slots, filled round-robin through next.
        static constexpr int KEPT = 16;
        static constexpr int CANDIDATES = 16;
        // Varbinds kept in spare lists, of all shapes (1000 main groups in
        // flight hold about 31,000).
        static constexpr int MAX_SPARE_VBS = 40000;
        RequestTemplate kept[KEPT];
        unsigned next = 0;
        // Lists seen once (no PDU), the oldest replaced first.
        RequestTemplate candidates[CANDIDATES];
        unsigned nextCandidate = 0;
        quint64 generations = 0;
        // The sum over all templates of spare lists times their varbind count, capped by
        // MAX_SPARE_VBS.
        int spareVbs = 0;
    } s_templates;

    void dropTemplate(RequestTemplate &t)
    {
        if (t.pdu)
            snmp_free_pdu(t.pdu);
        if (t.header)
            snmp_free_pdu(t.header);
        for (netsnmp_variable_list *list : t.spare)
            snmp_free_varbind(list);
        // This subtraction must run before the reset below, which clears the t.vbs and t.spare the
        // count is based on.
        s_templates.spareVbs -= int(t.spare.size() * size_t(t.vbs.size()));
        t = RequestTemplate();
    }

    // A request PDU of template t: its header cloned, its list a spare one.
    netsnmp_pdu *fromTemplate(RequestTemplate &t, int slot, LentList *lent)
    {
        // The header has no varbinds, so cloning it is cheap; the list is attached separately
        // below.
        netsnmp_pdu *pdu = snmp_clone_pdu(t.header);
        if (!pdu)
            return nullptr;
        if (!t.spare.empty()) {
            // Spare lists are reused last-in, first-out.
            pdu->variables = t.spare.back();
            t.spare.pop_back();
            s_templates.spareVbs -= int(t.vbs.size());
        } else {
            pdu->variables = snmp_clone_varbind(t.pdu->variables);
            if (!pdu->variables) {
                snmp_free_pdu(pdu);
                return nullptr;
            }
        }
        // lent is filled only here, when the list came from a template.
        if (lent)
            *lent = { slot, t.generation };
        return pdu;
    }

} // namespace

netsnmp_pdu *requestPdu(int type, const Pdu &request, unsigned long id, LentList *lent)
{
    // SET requests are always built from scratch and never become templates.
    const bool reusable = type != SNMP_MSG_SET;
    const QVector<Vb> &vbs = request.vbs();
    netsnmp_pdu *pdu = nullptr;
    if (reusable && !vbs.isEmpty()) {
        for (int slot = 0; slot < RequestTemplates::KEPT; ++slot) {
            RequestTemplate &t = s_templates.kept[slot];
            if (t.pdu && t.matches(type, vbs)) {
                pdu = fromTemplate(t, slot, lent);
                break;
            }
        }
    }
    if (!pdu) {
        pdu = createRequestOfType(type, request);
        if (!pdu)
            return nullptr;
        for (const Vb &vb : vbs)
            addVarbind(pdu, vb, type == SNMP_MSG_SET);
        // For example, the first request of a list is built and noted as a candidate, the second
        // is built again and promoted, and from the third on each request is cloned from the
        // template.
        if (reusable && !vbs.isEmpty()) {
            RequestTemplate *seen = nullptr;
            // If several candidates match, the last one in the array is taken.
            for (RequestTemplate &c : s_templates.candidates)
                if (c.matches(type, vbs))
                    seen = &c;
            if (seen) {
                *seen = RequestTemplate();
                RequestTemplate &t = s_templates.kept[s_templates.next++ % RequestTemplates::KEPT];
                dropTemplate(t);
                // Two clones are made: t.pdu keeps the varbinds to copy from when no spare is
                // left, and t.header loses them below.
                t.pdu = snmp_clone_pdu(pdu);
                t.header = snmp_clone_pdu(pdu);
                if (t.header) {
                    snmp_free_varbind(t.header->variables);
                    t.header->variables = nullptr;
                }
                // A failed clone leaves the slot empty rather than half set; the candidate entry
                // has already been cleared.
                if (!t.pdu || !t.header) {
                    dropTemplate(t);
                } else {
                    t.vbs = vbs;
                    t.type = type;
                    t.generation = ++s_templates.generations;
                }
            } else {
                RequestTemplate &c
                    = s_templates.candidates[s_templates.nextCandidate++ % RequestTemplates::CANDIDATES];
                c.vbs = vbs;
                c.type = type;
            }
        }
    }
    // Applied again because a template's header keeps the counts it was built with, while the same
    // list may be sent with other counts.
    if (type == SNMP_MSG_GETBULK) {
        pdu->non_repeaters = request.get_non_repeaters();
        pdu->max_repetitions = request.get_max_repetitions();
    }
    if (id == 0)
        id = request.get_request_id();
    // Only ids from 1 to 0x7FFFFFFF are applied; otherwise the numbers snmp_pdu_create assigned
    // stay.
    if (id > 0 && id <= 0x7FFFFFFFul) {
        pdu->reqid = long(id);
        pdu->msgid = long(id);
    }
    return pdu;
}

void giveBack(netsnmp_pdu *pdu, const LentList &lent)
{
    // Detaches the list first, so the library's later free of the PDU leaves the list alone.
    netsnmp_variable_list *list = pdu->variables;
    pdu->variables = nullptr;
    if (!list)
        return;
    RequestTemplate &t = s_templates.kept[lent.slot];
    // The list is kept only if the slot still holds the same template and the cap allows it. For
    // example, with 39,990 spare varbinds, a 20-varbind list would make 40,010, so it is freed
    // instead.
    if (t.pdu && t.generation == lent.generation
        && s_templates.spareVbs + t.vbs.size() <= RequestTemplates::MAX_SPARE_VBS) {
        t.spare.push_back(list);
        s_templates.spareVbs += int(t.vbs.size());
    } else {
        snmp_free_varbind(list);
    }
}

void clear()
{
    for (RequestTemplate &t : s_templates.kept)
        dropTemplate(t);
    // Candidates hold no library memory, so resetting them is enough.
    for (RequestTemplate &t : s_templates.candidates)
        t = RequestTemplate();
    s_templates.spareVbs = 0;
}

} // namespace RequestTemplatePool
