#pragma once

// Constants and the callback type of the SNMP layer.

class Snmp;
class Pdu;
class PduView;
class SnmpTarget;

// Results and callback reasons.
constexpr int SNMP_CLASS_SUCCESS = 0;
constexpr int SNMP_CLASS_ERROR = -1;
constexpr int SNMP_CLASS_RESOURCE_UNAVAIL = -2;
constexpr int SNMP_CLASS_INTERNAL_ERROR = -3;
constexpr int SNMP_CLASS_TIMEOUT = -5;
constexpr int SNMP_CLASS_ASYNC_RESPONSE = -6;
constexpr int SNMP_CLASS_NOTIFICATION = -7;
constexpr int SNMP_CLASS_SESSION_DESTROYED = -8;
constexpr int SNMP_CLASS_INVALID_ADDRESS = -9;
// The agent refused the request's security (report PDU: unknown user,
// wrong digest, decryption error, unknown engine).
constexpr int SNMP_CLASS_AUTH_FAILURE = -10;
constexpr int SNMP_CLASS_TL_FAILED = -11;

// Message versions.
enum snmp_version
{
    version1 = 0,
    version2c = 1,
    version3 = 3
};

// Security model and levels.
constexpr int SNMP_SECURITY_MODEL_USM = 3;
constexpr int SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV = 1;
constexpr int SNMP_SECURITY_LEVEL_AUTH_NOPRIV = 2;
constexpr int SNMP_SECURITY_LEVEL_AUTH_PRIV = 3;

// Protocol identifiers of the user table.
constexpr long SNMP_AUTHPROTOCOL_NONE = 1;
constexpr long SNMP_AUTHPROTOCOL_HMACMD5 = 2;
constexpr long SNMP_AUTHPROTOCOL_HMACSHA = 3;
constexpr long SNMP_PRIVPROTOCOL_NONE = 1;
constexpr long SNMP_PRIVPROTOCOL_DES = 2;
constexpr long SNMP_PRIVPROTOCOL_AES128 = 4;
constexpr long SNMP_PRIVPROTOCOL_AES192 = 20;
constexpr long SNMP_PRIVPROTOCOL_AES256 = 21;

// Results of the user table.
constexpr int SNMPv3_USM_OK = 0;
constexpr int SNMPv3_USM_ERROR = -1;
constexpr int SNMPv3_USM_FILECREATE_ERROR = -2;
constexpr int SNMPv3_USM_FILEOPEN_ERROR = -3;
constexpr int SNMPv3_USM_FILEREAD_ERROR = -4;
constexpr int SNMPv3_USM_FILEWRITE_ERROR = -5;
constexpr int SNMPv3_USM_FILERENAME_ERROR = -6;
constexpr int SNMPv3_USM_UNKNOWN_SECURITY_NAME = -7;

// Value syntaxes (BER tags).
constexpr unsigned char sNMP_SYNTAX_INT = 0x02;
constexpr unsigned char sNMP_SYNTAX_OCTETS = 0x04;
constexpr unsigned char sNMP_SYNTAX_NULL = 0x05;
constexpr unsigned char sNMP_SYNTAX_OID = 0x06;
constexpr unsigned char sNMP_SYNTAX_IPADDR = 0x40;
constexpr unsigned char sNMP_SYNTAX_CNTR32 = 0x41;
constexpr unsigned char sNMP_SYNTAX_GAUGE32 = 0x42;
constexpr unsigned char sNMP_SYNTAX_UINT32 = 0x42;
constexpr unsigned char sNMP_SYNTAX_TIMETICKS = 0x43;
constexpr unsigned char sNMP_SYNTAX_OPAQUE = 0x44;
constexpr unsigned char sNMP_SYNTAX_CNTR64 = 0x46;
constexpr unsigned char sNMP_SYNTAX_NOSUCHOBJECT = 0x80;
constexpr unsigned char sNMP_SYNTAX_NOSUCHINSTANCE = 0x81;
constexpr unsigned char sNMP_SYNTAX_ENDOFMIBVIEW = 0x82;

// Error status of a response.
constexpr int SNMP_ERROR_SUCCESS = 0;
constexpr int SNMP_ERROR_TOO_BIG = 1;
constexpr int SNMP_ERROR_NO_SUCH_NAME = 2;
constexpr int SNMP_ERROR_BAD_VALUE = 3;
constexpr int SNMP_ERROR_READ_ONLY = 4;
constexpr int SNMP_ERROR_GENERAL_VB_ERR = 5;

// Called on the layer's I/O thread, one call at a time, for every reply,
// time-out, failure and received notification.
typedef void (*SnmpCallback)(int reason, Snmp *session, Pdu &pdu, SnmpTarget &target, void *cbData);

// The same, with the reply read in place where the engine parsed it: the
// view is valid only during the call (PduView::to_pdu copies it). Without a
// reply (time-out, failure) the view holds the request number alone.
typedef void (*SnmpReplyCallback)(int reason, Snmp *session, const PduView &reply, SnmpTarget &target,
                                  void *cbData);
