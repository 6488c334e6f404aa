#pragma once

#include <QtGlobal>

class Pdu;
struct snmp_pdu;

// Request PDUs built from templates: a GET, GETNEXT or GETBULK of a varbind
// list sent again and again (the main group, the probe, the follow-ups of
// one shape) has its library PDU built once; each request gets a copy of
// its header and a varbind list of that shape, and a community request's
// list comes back when the library is done with it for the next request of
// that shape. I/O thread only.
namespace RequestTemplatePool {

// A request's varbind list taken from a template's spares or copied from it.
struct LentList
{
    int slot = -1;
    quint64 generation = 0;
};

// The request PDU of the library's command (SNMP_MSG_GET...) with the
// varbinds of request, and id as its request and message id (the
// request's own when 0; the library numbers its own in sequence, which a
// peer can guess). With lent, a list from a template is marked to be given
// back.
snmp_pdu *requestPdu(int command, const Pdu &request, unsigned long id = 0, LentList *lent = nullptr);
// The list of a finished request, back to its template (or freed when the
// template went or enough are kept); the library then frees the PDU alone.
void giveBack(snmp_pdu *pdu, const LentList &lent);
// Frees every template (the library is closing).
void clear();

} // namespace RequestTemplatePool
