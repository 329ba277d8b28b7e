#!/usr/bin/env python3
"""A pymodbus master for the gateway's tests.

    modbus_peer.py tcp HOST PORT UNIT OP ADDRESS ARG
    modbus_peer.py rtu DEVICE BAUD PARITY UNIT OP ADDRESS ARG

OP: coils | inputs | holding | input-registers (ARG: count),
    write-coil (ARG 0/1) | write-register (ARG value) |
    write-coils (ARG bits, e.g. 101) | write-registers (ARG v1,v2,...).
Addresses are 0-based as on the wire. Prints the values read, one per line,
"ok" after a write, or "exception N" / "error TEXT"; exit status 0 unless
the transport failed.
"""
import sys

from pymodbus.client import ModbusSerialClient, ModbusTcpClient


def main():
    args = sys.argv[1:]
    if args[0] == "tcp":
        client = ModbusTcpClient(args[1], port=int(args[2]), timeout=3, retries=0)
        rest = args[3:]
    else:
        client = ModbusSerialClient(args[1], baudrate=int(args[2]), parity=args[3], timeout=1, retries=0)
        rest = args[4:]
    unit, op, address, arg = int(rest[0]), rest[1], int(rest[2]), rest[3]
    if not client.connect():
        print("error connect")
        return 1
    calls = {
        "coils": lambda: client.read_coils(address, int(arg), slave=unit),
        "inputs": lambda: client.read_discrete_inputs(address, int(arg), slave=unit),
        "holding": lambda: client.read_holding_registers(address, int(arg), slave=unit),
        "input-registers": lambda: client.read_input_registers(address, int(arg), slave=unit),
        "write-coil": lambda: client.write_coil(address, arg == "1", slave=unit),
        "write-register": lambda: client.write_register(address, int(arg), slave=unit),
        "write-coils": lambda: client.write_coils(address, [c == "1" for c in arg], slave=unit),
        "write-registers": lambda: client.write_registers(address, [int(v) for v in arg.split(",")], slave=unit),
    }
    try:
        result = calls[op]()
    except Exception as e:  # the transport failed (no answer)
        print("error", e)
        return 2
    finally:
        client.close()
    if result.isError():
        code = getattr(result, "exception_code", None)
        print("exception", code if code is not None else result)
        return 0
    if op in ("coils", "inputs"):
        for bit in result.bits[: int(arg)]:
            print(1 if bit else 0)
    elif op in ("holding", "input-registers"):
        for value in result.registers:
            print(value)
    else:
        print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
