#pragma once

class snmp_thread;

// Stops and deletes the SNMP thread of a test (if any), then the session and
// message processing that system_init() created.
void shutDownSnmp(snmp_thread *&thread);
