#pragma once

#include <cstddef>

#include <QtGlobal>

// Reading BER elements in place, without the library: the element walk used
// to look into messages before the library parses them, and the repair of
// zero-length INTEGER values the library would refuse a whole message for.
namespace BerScan {

// One BER element at p, before end: its tag and contents; p moves past it.
bool readElement(const unsigned char *&p, const unsigned char *end, unsigned char &tag,
                 const unsigned char *&body, size_t &length);
// Skips count elements of a sequence.
bool skipElements(const unsigned char *&p, const unsigned char *end, int count);
// A non-negative INTEGER of up to 32 bits.
bool readUnsigned(const unsigned char *body, size_t length, quint32 *value);
// Turns every zero-length INTEGER value of the varbind list of a message
// (SNMPv1/v2c, or SNMPv3 without authentication or privacy) into a NULL of
// the same size; returns how many.
int blankEmptyIntegersOfMessage(unsigned char *data, size_t size);

} // namespace BerScan
