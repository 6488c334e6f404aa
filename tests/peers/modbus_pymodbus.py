#!/usr/bin/python3
"""Modbus/TCP units served by pymodbus, one server per address.

Usage: modbus_pymodbus.py CONFIG.json
CONFIG: {"port": P, "units": [{"ip": "127.x.y.z", "ident": [7 strings],
         "values": [73 ints 0..65535], "bits": [48 ints 0/1],
         "registers": false (optional: no inputs at all, every read
         answered with an exception)}]}
Prints "READY <port>" once every address listens, and
"WRITE <ip> <address> <value>" for every holding register written.
"""
import asyncio
import json
import logging
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server.async_io import ModbusTcpServer

logging.basicConfig(level=logging.CRITICAL)


class LoggingBlock(ModbusSequentialDataBlock):
    def __init__(self, ip, address, values):
        super().__init__(address, values)
        self.ip = ip

    def setValues(self, address, values):
        super().setValues(address, values)
        for offset, value in enumerate(values):
            print(f"WRITE {self.ip} {address + offset} {value}", flush=True)


def registers_of(texts, sizes):
    """Identity texts as registers, two bytes per register, high byte first."""
    regs = []
    for text, size in zip(texts, sizes):
        raw = text.encode("utf-8")[: size * 2].ljust(size * 2, b"\0")
        regs += [(raw[i] << 8) | raw[i + 1] for i in range(0, len(raw), 2)]
    return regs


def context_of(unit):
    ident = (unit.get("ident", []) + [""] * 7)[:7]
    values = (unit.get("values", []) + [0] * 73)[:73]
    bits = (unit.get("bits", []) + [0] * 48)[:48]
    # Input registers 0x0101..0x02C0: readings at 0x0101, identity at 0x0201.
    ir = values + [0] * (0x0201 - 0x0101 - 73) + registers_of(ident, [16, 32, 32, 32, 32, 32, 16])
    if not unit.get("registers", True):
        store = ModbusSlaveContext(
            di=ModbusSequentialDataBlock(0x4000, [False]),
            co=ModbusSequentialDataBlock(0, [False] * 16),
            ir=ModbusSequentialDataBlock(0x4000, [0]),
            hr=LoggingBlock(unit["ip"], 0, [0] * 16),
            zero_mode=True,
        )
        return ModbusServerContext(slaves=store, single=True)
    store = ModbusSlaveContext(
        di=ModbusSequentialDataBlock(0x0101, [bool(b) for b in bits]),
        co=ModbusSequentialDataBlock(0, [False] * 16),
        ir=ModbusSequentialDataBlock(0x0101, ir),
        hr=LoggingBlock(unit["ip"], 0, [0] * 16),
        zero_mode=True,
    )
    return ModbusServerContext(slaves=store, single=True)


async def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        config = json.load(f)
    port = config["port"]
    servers = [
        ModbusTcpServer(context_of(unit), address=(unit["ip"], port), allow_reuse_address=True)
        for unit in config["units"]
    ]
    tasks = [asyncio.create_task(s.serve_forever()) for s in servers]
    await asyncio.gather(*(s.serving for s in servers))
    print(f"READY {port}", flush=True)
    await asyncio.gather(*tasks)


if __name__ == "__main__":
    asyncio.run(main())
