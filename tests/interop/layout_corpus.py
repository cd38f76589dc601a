#!/usr/bin/python3
"""Writes a corpus of panel layout files with PyYAML, and what each file must register.

Usage: layout_corpus.py FOLDER SEED COUNT

Every file holds one to four documents dumped in one of several styles (block, flow, mixed,
explicit "---" and "...", every scalar quoted with single or double quotes). FOLDER/expected.txt
lists, file by file in name order, the definition each key ends with, as the layout reader
builds it: the last document of a key wins.

expected.txt, one record per key:
    KEY <manufacturer> TAB <name> TAB <variant>
    GRID <columns> <rows>
    SIZE <x>
    MAP <line count>, then each line on its own
    POS <position of each button number>
    LAMP <lamp number at each position>
    HIGH <highest number>
    DISP <number> TAB <content> TAB <kind>      (one per display)
    END
"""
import random
import string
import sys

import yaml

CONTENTS = ["SelectedTarget", "selectedsource", "CONNECTEDSOURCE", "Clock", "Tally: A"]
MAP_CHARACTERS = string.ascii_letters + string.digits + " #:-[]{},'\"&*!|>%@`"

STYLES = [
    dict(default_flow_style=False),
    dict(default_flow_style=True),
    dict(default_flow_style=None),
    dict(default_flow_style=False, explicit_start=True),
    dict(default_flow_style=False, explicit_start=True, explicit_end=True),
    dict(default_flow_style=None, default_style='"'),
    dict(default_flow_style=False, default_style="'"),
    dict(default_flow_style=True, explicit_start=True, width=20),
]


def text(rng, length):
    return "".join(rng.choice(MAP_CHARACTERS) for _ in range(length)).strip() or "x"


def mapping(rng, numbers):
    """Numbers split into rows of random lengths."""
    rows = []
    while numbers:
        cut = rng.randint(1, max(1, len(numbers)))
        rows.append(numbers[:cut])
        numbers = numbers[cut:]
    return rows


def document(rng, manufacturers):
    doc = {"manufacturer": rng.choice(manufacturers), "name": "Panel " + str(rng.randint(1, 3))}
    if rng.random() < 0.6:
        doc["variant"] = rng.choice(["A", "B", "Desk"])
    if rng.random() < 0.8:
        layout = {}
        for key in ("rows", "columns", "size"):
            if rng.random() < 0.8:
                layout[key] = rng.randint(0, 40)
        if rng.random() < 0.8:
            layout["map"] = [text(rng, rng.randint(1, 30)) for _ in range(rng.randint(0, 6))]
        doc["layout"] = layout
    if rng.random() < 0.7:
        doc["displays"] = [{"display": rng.randint(-5, 300), "content": rng.choice(CONTENTS)}
                           for _ in range(rng.randint(0, 4))]
    if rng.random() < 0.8:
        count = rng.randint(0, 40)
        numbers = [rng.randint(0, 120) for _ in range(count)]
        if rng.random() < 0.5:
            numbers = list(dict.fromkeys(numbers))  # each number once
        doc["button mapping"] = mapping(rng, numbers)
    if rng.random() < 0.4:
        doc["lamp mapping"] = mapping(rng, [rng.randint(0, 200) for _ in range(rng.randint(0, 20))])
    items = list(doc.items())
    rng.shuffle(items)
    return dict(items)


def content_kind(content):
    return {"selectedtarget": 1, "selectedsource": 2, "connectedsource": 3}.get(content.lower(), 0)


def definition(doc):
    """The definition the reader builds from one document."""
    layout = doc.get("layout", {})
    result = {
        "grid": (layout.get("columns", 0), layout.get("rows", 0)),
        "size": layout.get("size", 0),
        "map": list(layout.get("map", [])),
        "pos": [],
        "lamp": [],
        "high": 0,
        "displays": [(d["display"], d["content"], content_kind(d["content"])) for d in doc.get("displays", [])],
    }
    if "button mapping" in doc:
        numbers = [n for row in doc["button mapping"] for n in row]
        highest = max(numbers + [0])
        result["pos"] = [-1] * (highest + 1)
        result["lamp"] = [-1] * max(highest + 1, len(numbers))
        for position, number in enumerate(numbers):
            result["lamp"][position] = number
            result["pos"][number] = position
            result["high"] = max(result["high"], number)
    if "lamp mapping" in doc:
        numbers = [n for row in doc["lamp mapping"] for n in row]
        result["high"] = max([result["high"]] + numbers)
        if numbers:
            result["lamp"] = numbers
    return result


def main():
    folder, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    manufacturers = ["Maker One", "Second-Maker", "Third: Maker", "#Fourth", "Fifth 'Quoted'"]
    final = {}  # key -> definition, in the order keys were first made
    for index in range(count):
        name = "panel-%03d.layout.yaml" % index
        docs = [document(rng, manufacturers) for _ in range(rng.randint(1, 4))]
        style = STYLES[index % len(STYLES)]
        with open(folder + "/" + name, "w", encoding="utf-8") as out:
            yaml.dump_all(docs, out, allow_unicode=True, sort_keys=rng.random() < 0.5, **style)
        for doc in docs:
            key = (doc["manufacturer"], doc["name"], doc.get("variant", ""))
            final[key] = definition(doc)
    with open(folder + "/expected.txt", "w", encoding="utf-8") as out:
        for key, value in final.items():
            out.write("KEY %s\t%s\t%s\n" % key)
            out.write("GRID %d %d\n" % value["grid"])
            out.write("SIZE %d\n" % value["size"])
            out.write("MAP %d\n" % len(value["map"]))
            for line in value["map"]:
                out.write(line + "\n")
            out.write("POS %s\n" % " ".join(str(n) for n in value["pos"]))
            out.write("LAMP %s\n" % " ".join(str(n) for n in value["lamp"]))
            out.write("HIGH %d\n" % value["high"])
            for display in value["displays"]:
                out.write("DISP %d\t%s\t%d\n" % display)
            out.write("END\n")


if __name__ == "__main__":
    main()
