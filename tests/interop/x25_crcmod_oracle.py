#!/usr/bin/python3
"""CRC-16/X.25 oracle: prints crcmod's "x-25" of every hex line of the file, as 4 hex digits.

Debian's python3-crcmod; run by the zone heartbeat tests with /usr/bin/python3.
"""
import sys

import crcmod.predefined


def main():
    crc = crcmod.predefined.mkCrcFun("x-25")
    with open(sys.argv[1]) as lines:
        for line in lines:
            line = line.strip()
            if line:
                print("%04x" % crc(bytes.fromhex(line)))


if __name__ == "__main__":
    main()
