#!/usr/bin/python3
"""CRC oracle of the S101 bus tests (Debian's python3-crcmod, run with /usr/bin/python3).

Reads hex lines; prints for each one "x25 register crc32": the CRC-16/X.25 check value, the
CRC-16 register from 0xFFFF without the final complement, and the standard CRC-32 (zlib), as hex.
"""
import sys

import crcmod
import crcmod.predefined


def main():
    x25 = crcmod.predefined.mkCrcFun("x-25")
    register = crcmod.mkCrcFun(0x11021, initCrc=0xFFFF, rev=True, xorOut=0)
    crc32 = crcmod.predefined.mkCrcFun("crc-32")
    with open(sys.argv[1]) as lines:
        for line in lines:
            data = bytes.fromhex(line.strip())
            print("%04x %04x %08x" % (x25(data), register(data), crc32(data)))


if __name__ == "__main__":
    main()
