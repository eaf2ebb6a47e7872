#!/usr/bin/env python3
"""Prints one line for a preset's ctest run from its JUnit file: how many
tests ran, failed and were skipped, and the names of the skipped ones.

usage: ctest_summary.py <preset> <junit.xml>
"""
import sys
import xml.etree.ElementTree as ET


def main():
    preset, path = sys.argv[1], sys.argv[2]
    try:
        cases = ET.parse(path).getroot().findall("testcase")
    except (OSError, ET.ParseError) as e:
        print("%s: no test summary (%s)" % (preset, e))
        return 1
    failed = [c.get("name") for c in cases if c.get("status") == "fail"]
    skipped = [c.get("name") for c in cases if c.find("skipped") is not None
               or c.get("status") in ("notrun", "disabled")]
    line = "%s: %d tests, %d failed, %d skipped" % (preset, len(cases), len(failed), len(skipped))
    if skipped:
        line += " (" + ", ".join(skipped) + ")"
    print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
