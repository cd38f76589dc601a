#!/usr/bin/python3
"""Spreadsheet-side oracle of the signal tag file (Debian's python3: csv with the utf-16 codec).

  read:<file>   prints each row of the TAB-separated UTF-16 file as one JSON list (ASCII only)
  write:<file>  writes the rows of <file>.json (a JSON list of lists) to <file> the way a
                spreadsheet saves "Unicode text": utf-16 with its byte-order mark, TAB, CR LF
"""
import csv
import json
import sys


def read(path):
    with open(path, encoding="utf-16", newline="") as data:
        for row in csv.reader(data, delimiter="\t", quoting=csv.QUOTE_NONE, lineterminator="\r\n"):
            print(json.dumps(row))


def write(path):
    with open(path + ".json", encoding="utf-8") as source:
        rows = json.load(source)
    with open(path, "w", encoding="utf-16", newline="") as data:
        writer = csv.writer(data, delimiter="\t", quoting=csv.QUOTE_NONE, lineterminator="\r\n")
        writer.writerows(rows)


def main():
    mode, _, path = sys.argv[1].partition(":")
    {"read": read, "write": write}[mode](path)


if __name__ == "__main__":
    main()
