#!/usr/bin/env python3
"""Writes gbk_table.txt: every GBK double-byte character and its Unicode code point.

The table comes from Python's own 'gbk' codec (CPython's CJK codecs), which
shares no code or data with ICU, the converter the program uses. It is made
once and committed; run this script again only to regenerate it:

    python3 tests/text/data/make_gbk_table.py > tests/text/data/gbk_table.txt

Lines are "LLTT XXXX": lead and trail byte, then the code point, all hex.
Python's codec leaves the user-defined areas undecoded. The desktop code page
maps them to private-use code points in a fixed, published layout, so those
lines are computed from that layout instead and carry a trailing "U".
"""
import sys


def user_defined():
    # (first lead, last lead, first trail, last trail, first code point)
    areas = [
        (0xAA, 0xAF, 0xA1, 0xFE, 0xE000),
        (0xF8, 0xFE, 0xA1, 0xFE, 0xE234),
        (0xA1, 0xA7, 0x40, 0xA0, 0xE4C6),
    ]
    table = {}
    for lead0, lead1, trail0, trail1, cp in areas:
        for lead in range(lead0, lead1 + 1):
            for trail in range(trail0, trail1 + 1):
                if trail == 0x7F:
                    continue
                table[(lead, trail)] = cp
                cp += 1
    return table


def main():
    extra = user_defined()
    out = sys.stdout
    out.write("# GBK double-byte characters, made by tests/text/data/make_gbk_table.py with "
              "Python %d.%d's 'gbk' codec (independent of ICU); "
              "lines ending in U: user-defined area, from its published layout.\n"
              % sys.version_info[:2])
    for lead in range(0x81, 0xFF):
        for trail in range(0x40, 0xFF):
            if trail == 0x7F:
                continue
            try:
                text = bytes([lead, trail]).decode("gbk")
            except UnicodeDecodeError:
                if (lead, trail) in extra:
                    out.write("%02X%02X %04X U\n" % (lead, trail, extra[(lead, trail)]))
                continue
            assert len(text) == 1
            assert (lead, trail) not in extra
            out.write("%02X%02X %04X\n" % (lead, trail, ord(text)))


if __name__ == "__main__":
    main()
