# Reads a UTF-16 text file with Python's own codec and prints its CR LF separated lines, one per
# output line, as UTF-8 (the file's final line end gives no extra line).
import sys

with open(sys.argv[1], encoding="utf-16", newline="") as listing:
    text = listing.read()
sys.stdout.reconfigure(encoding="utf-8")
lines = text.split("\r\n")
if lines and lines[-1] == "":
    lines.pop()
for line in lines:
    print(line)
