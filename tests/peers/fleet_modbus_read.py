"""Reads one simulated unit with pymodbus: the four read frames, a register
write and the holding registers; prints one JSON object."""
import json
import sys

from pymodbus.client import ModbusTcpClient


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    timeout = float(sys.argv[3]) if len(sys.argv) > 3 else 5
    client = ModbusTcpClient(host, port=port, timeout=timeout, retries=0 if len(sys.argv) > 3 else 3)
    if not client.connect():
        print(json.dumps({"error": "connect"}))
        return 1
    out = {}
    ident = []
    for start, count in ((0x0201, 112), (0x0271, 80)):
        r = client.read_input_registers(start, count, slave=1)
        if r.isError():
            print(json.dumps({"error": str(r)}))
            return 1
        for reg in r.registers:
            ident += [reg >> 8, reg & 0xFF]
    out["identity"] = bytes(ident).hex()
    out["readings"] = client.read_input_registers(0x0101, 73, slave=1).registers
    out["bits"] = [1 if b else 0 for b in client.read_discrete_inputs(0x0101, 48, slave=1).bits[:48]]
    w = client.write_register(3, 0x1234, slave=1)
    out["write"] = [w.address, w.value]
    out["holding"] = client.read_holding_registers(1, 8, slave=1).registers
    bad = client.read_input_registers(0x0150, 2, slave=1)
    out["bad_address"] = bad.exception_code if bad.isError() else 0
    client.close()
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
