#!/usr/bin/python3
"""Encodes an own-tree request frame with pyasn1's BER encoder and prints it as hexadecimal.

Input: a file holding one JSON element list, the frame's children. An element is
[class letter, tag number, children list] for a container (a SET), [class letter, tag number,
integer] for an integer leaf, or [class letter, tag number, "text"] for a text leaf (written
with its zero octet, Windows-1252). Every element is explicitly tagged and encoded with
definite lengths; the frame around them is APPLICATION 0xFFFFACDC holding an indefinite
SEQUENCE, whose opening octets and end-of-contents octets the format fixes.
"""
import json
import sys

from pyasn1.codec.ber import encoder
from pyasn1.type import char, tag, univ

FRAME_OPENING = bytes.fromhex("7F8FFFFED95C803080")
FRAME_END = bytes(4)
CLASSES = {"A": tag.tagClassApplication, "C": tag.tagClassContext, "P": tag.tagClassPrivate}


def explicit(base, letter, number):
    return base.tagSet.tagExplicitly(tag.Tag(CLASSES[letter], tag.tagFormatConstructed, number))


def build(element):
    letter, number, content = element
    if isinstance(content, list):
        value = univ.Set(tagSet=explicit(univ.Set, letter, number))
        for i, child in enumerate(content):
            value.setComponentByPosition(i, build(child), verifyConstraints=False, matchTags=False,
                                         matchConstraints=False)
        return value
    if isinstance(content, int):
        return univ.Integer(content, tagSet=explicit(univ.Integer, letter, number))
    return char.UTF8String(content + "\x00", encoding="cp1252", tagSet=explicit(char.UTF8String, letter, number))


def main():
    with open(sys.argv[1]) as source:
        children = json.load(source)
    octets = b"".join(encoder.encode(build(child)) for child in children)
    print((FRAME_OPENING + octets + FRAME_END).hex().upper())


if __name__ == "__main__":
    main()
