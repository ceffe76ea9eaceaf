#!/usr/bin/env python3
"""Check the warning reports that the "bug" suite leaves in the ktest log.

A case cannot read the console it prints to, so this runs after the ktest
run and reads its serial log. Every warning line of lib/bug_ktest.cpp
carries a note "/* reports: N */": the number of
"WARNING: CPU: 0 PID: 1 at <path>/lib/bug_ktest.cpp:<line> <symbol>"
reports that line must leave. Each report must follow the cut-here banner
(a WARN with a message: banner, message, report), and the run must have
gone on past the last report to finish every case of the suite and the
whole run.

usage: check_warning_log.py --source lib/bug_ktest.cpp --log build/test-logs/ktest.log
"""
import argparse
import re
import sys
from collections import Counter
from pathlib import Path

BANNER = "------------[ cut here ]------------"
NOTE = re.compile(r"/\*\s*reports:\s*(\d+)\s*\*/")
CASE = re.compile(r"KTEST_CASE\((\w+)\)")
SUITE = re.compile(r"KTEST_SUITE\((\w+),")
REPORT = re.compile(r"^WARNING: CPU: 0 PID: 1 at (\S*/)?lib/bug_ktest\.cpp:(\d+)(?: (\S+))?\s*$")
MESSAGE_SITE = re.compile(r"\bWARN\(")
DONE = re.compile(r"^ktest-done salt=\S* result=(pass|fail)\s*$")
PRINTK_TIME = re.compile(r"^\[ *\d+\.\d{6}\] ")


def last_run(text: str) -> list:
    """The lines of the last boot in the log (a log may hold earlier attempts)."""
    lines = [PRINTK_TIME.sub("", l.rstrip("\r")) for l in text.splitlines()]
    starts = [i for i, l in enumerate(lines) if l.startswith("TAP version")]
    return lines[starts[-1]:] if starts else []


def check(source: Path, log: Path) -> list:
    errors = []
    src = source.read_text().splitlines()
    expected = {}
    messages = set()
    for no, line in enumerate(src, 1):
        m = NOTE.search(line)
        if m:
            expected[no] = int(m.group(1))
            if MESSAGE_SITE.search(line):
                messages.add(no)
    cases = CASE.findall("\n".join(src))
    suite = SUITE.search("\n".join(src))
    if not expected or not cases or not suite:
        return [f"{source}: no annotated warning lines, cases or suite found"]
    suite = suite.group(1)

    lines = last_run(log.read_text(errors="replace"))
    if not lines:
        return [f"{log}: no TAP output: the test image did not reach the test run"]

    seen = Counter()
    last_report = -1
    for i, line in enumerate(lines):
        m = REPORT.match(line)
        if not m:
            continue
        no = int(m.group(2))
        seen[no] += 1
        last_report = i
        if no not in expected:
            errors.append(f"log line {i + 1}: report for unannotated line {no}: {line}")
            continue
        before = lines[max(0, i - 2):i]
        if no in messages:
            if len(before) < 2 or before[0] != BANNER or not before[1].startswith("bug_ktest: "):
                errors.append(f"report for line {no} is not preceded by the banner and its message: {before}")
        elif not before or before[-1] != BANNER:
            errors.append(f"report for line {no} is not preceded by the cut-here banner: {before}")

    for no, count in sorted(expected.items()):
        if seen[no] != count:
            errors.append(f"lib/bug_ktest.cpp:{no}: expected {count} report(s), the log has {seen[no]}")
    if any("bug_ktest: not printed" in l for l in lines):
        errors.append("a WARN whose condition was false printed its message")

    # Carrying on: every case of the suite reported after the last trap, and the run ended.
    results = {}
    for i, line in enumerate(lines):
        m = re.match(rf"^(ok|not ok) \d+ - {re.escape(suite)}\.(\w+)", line)
        if m:
            results[m.group(2)] = (m.group(1), i)
    for case in cases:
        if case not in results:
            errors.append(f"case {suite}.{case} has no result: the run did not get that far")
        elif results[case][0] != "ok":
            errors.append(f"case {suite}.{case} failed (see its diagnostics in the log)")
    if results and last_report >= 0 and max(i for _, i in results.values()) < last_report:
        errors.append("no case finished after the last warning report")
    if not any(DONE.match(l) for l in lines):
        errors.append("the run never printed its closing ktest-done line")
    return errors


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--log", type=Path, required=True)
    args = parser.parse_args()
    if not args.log.exists():
        print(f"check_warning_log: {args.log} does not exist (run the ktest test first)", file=sys.stderr)
        return 1
    errors = check(args.source, args.log)
    for e in errors:
        print(f"check_warning_log: {e}", file=sys.stderr)
    if not errors:
        print("check_warning_log: warning reports, banners and the carried-on run are as expected")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
