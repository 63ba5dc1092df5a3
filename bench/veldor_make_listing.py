#!/usr/bin/env python3
"""Writes a verbose ZIP listing of about SIZE bytes in the form the lister
prints: per archive a "Searching ZIP:" header, the column titles, a row of
dashes, one line per member, a second row of dashes and the totals. Every
archive has at least one imploded member, so none needs recompression.

usage: veldor_make_listing.py OUTPUT SIZE_IN_BYTES"""
import random
import sys

METHODS = ["Stored", "Shrunk", "Reduced1", "Reduced4", "Deflated", "Implode"]
TITLES = (" Length  Method   Size  Ratio   Date    Time    CRC-32  Attr  Name\r\n"
          " ------  ------   ----  -----   ----    ----   --------  ----  ----\r\n")


def section(rng, index):
    name = "A%07d.ZIP" % index
    lines = ["Searching ZIP: %s\r\n\r\n" % name, TITLES]
    members = rng.randint(1, 12)
    imploded = rng.randrange(members)
    total_length = total_size = 0
    for m in range(members):
        method = "Implode" if m == imploded else rng.choice(METHODS)
        length = rng.randint(0, 2_000_000)
        size = length * rng.randint(20, 100) // 100
        total_length += length
        total_size += size
        ratio = 0 if length == 0 else 100 - size * 100 // length
        lines.append("%7d  %-8s %7d  %3d%%  %02d-%02d-%02d  %02d:%02d  %08x  --w-  %s\r\n" % (
            length, method, size, ratio, rng.randint(1, 12), rng.randint(1, 28),
            rng.randint(80, 99), rng.randint(0, 23), rng.randint(0, 59),
            rng.getrandbits(32), "DIR%d/FILE%04d.%s" % (m % 3, m, rng.choice(["TXT", "EXE", "DAT"]))))
    lines.append(" ------          ------  ---  -------\r\n")
    ratio = 0 if total_length == 0 else 100 - total_size * 100 // total_length
    lines.append("%7d          %7d  %3d%%  %7d\r\n\r\n" % (total_length, total_size, ratio, members))
    return "".join(lines)


def main():
    output, size = sys.argv[1], int(sys.argv[2])
    rng = random.Random(2026)
    # A pool of varied sections, written in turn under fresh numbers.
    pool = [section(rng, i) for i in range(500)]
    written, index = 0, 0
    with open(output, "w", encoding="ascii", newline="") as f:
        while written < size:
            text = pool[index % len(pool)].replace(
                "A%07d.ZIP" % (index % len(pool)), "A%07d.ZIP" % index, 1)
            f.write(text)
            written += len(text)
            index += 1


main()
