"""Turns local wall times into universal times with Python's zoneinfo (Debian's tzdata): argument 1
holds lines "zone|YYYY-MM-DD HH:MM:SS"; prints "YYYY-MM-DD HH:MM:SS" in UTC for each, one a line.
Wall times are taken unmarked (fold 0): a skipped time with the offset before the change, a
repeated time as its first happening."""
import sys
from datetime import datetime, timezone
from zoneinfo import ZoneInfo

for line in sys.argv[1].split("\n"):
    zone, wall = line.split("|")
    local = datetime.strptime(wall, "%Y-%m-%d %H:%M:%S").replace(tzinfo=ZoneInfo(zone), fold=0)
    print(local.astimezone(timezone.utc).strftime("%Y-%m-%d %H:%M:%S"))
