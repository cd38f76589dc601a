#!/usr/bin/python3
"""Decodes own-tree frames with pyasn1's BER decoder and prints the structure it finds.

Input: a file with one frame a line as hexadecimal octets. Output: one line a frame, the
elements written as  <class letter><tag number>:<kind>:<value>, containers as
<class letter><tag number>:seq(...) or :set(...), children joined by commas. Strings are the
hexadecimal of their UTF-8 text followed by ":z" when the zero octet ends them, ":-" when they
have no contents. The decoder gets no schema: every outer tag is taken as an explicit tag.
UTF8String contents are Windows-1252 text in this format.
"""
import sys

from pyasn1.codec.ber import decoder
from pyasn1.type import char, tag, univ

decoder.tagMap[char.UTF8String.tagSet].protoComponent = char.UTF8String(encoding="cp1252")

CLASS_LETTERS = {tag.tagClassApplication: "A", tag.tagClassContext: "C", tag.tagClassPrivate: "P"}


def describe(value):
    outer = value.tagSet.superTags[-1]
    if len(value.tagSet.superTags) != 2 or outer.tagFormat != tag.tagFormatConstructed:
        raise ValueError("element without one explicit constructed tag: %r" % (value.tagSet,))
    name = "%s%d" % (CLASS_LETTERS[outer.tagClass], outer.tagId)
    if isinstance(value, (univ.Set, univ.SetOf)):
        return name + ":set(" + ",".join(describe(value.getComponentByPosition(i)) for i in range(len(value))) + ")"
    if isinstance(value, (univ.Sequence, univ.SequenceOf)):
        return name + ":seq(" + ",".join(describe(value.getComponentByPosition(i)) for i in range(len(value))) + ")"
    if isinstance(value, univ.Boolean):
        return name + ":bool:" + ("1" if bool(value) else "0")
    if isinstance(value, univ.Integer):
        return name + ":int:%d" % int(value)
    if isinstance(value, char.UTF8String):
        text = str(value)
        if text == "":
            return name + ":text::-"
        if not text.endswith("\x00"):
            raise ValueError("text without its zero octet: %r" % text)
        return name + ":text:" + text[:-1].encode("utf-8").hex().upper() + ":z"
    if isinstance(value, univ.OctetString):
        return name + ":bytes:" + bytes(value).hex().upper()
    raise ValueError("unexpected type %s" % type(value).__name__)


def main():
    with open(sys.argv[1]) as frames:
        for line in frames:
            substrate = bytes.fromhex(line.strip())
            value, rest = decoder.decode(substrate)
            if rest:
                raise ValueError("%d octets left after the frame" % len(rest))
            print(describe(value))


if __name__ == "__main__":
    main()
