#!/usr/bin/env python3
"""Lists the tests a ctest run skipped, each with its reason.

    python3 tests/scripts/skipped.py RESULTS.xml   (ctest --output-junit RESULTS.xml)

The reason of a googletest skip is the message after its "Skipped" line. A
skip without a reason is no real skip (googletest skips, without a word,
every test of a suite whose SetUpTestSuite failed): it is listed as a
failure and the exit status is 1.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

# googletest: "FILE:LINE: Skipped", the message, then "[  SKIPPED ] NAME".
GTEST_SKIP = re.compile(r": Skipped\n(.*?)\n*\[  SKIPPED \]", re.S)


def reason_of(case):
    output = case.findtext("system-out") or ""
    found = GTEST_SKIP.search(output)
    if found:
        return " ".join(found.group(1).split())
    skipped = case.find("skipped")
    message = skipped.get("message", "") if skipped is not None else ""
    # ctest's own words for a skip by regular expression carry no reason.
    return "" if message == "SKIP_REGULAR_EXPRESSION_MATCHED" else message


def main():
    if len(sys.argv) != 2:
        print("usage: python3 tests/scripts/skipped.py RESULTS.xml", file=sys.stderr)
        return 2
    cases = ElementTree.parse(sys.argv[1]).getroot().iter("testcase")
    skipped = [(case.get("name"), reason_of(case)) for case in cases
               if case.get("status") == "notrun"]
    if not skipped:
        print("-- no test skipped")
        return 0
    print(f"-- {len(skipped)} test(s) skipped:")
    for name, reason in skipped:
        print(f"   {name}: {reason or 'FAIL: skipped without a reason (a failed set-up?)'}")
    return 1 if any(not reason for _, reason in skipped) else 0


if __name__ == "__main__":
    sys.exit(main())
