#!/usr/bin/python3
"""Scheduler benchmark: boots the test image with only the scheduler's
benchmark suite and prints its cycle counts per operation beside those of an
empty loop of the same count, so that the ratios compare across machines."""

import argparse
import re
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tools" / "testing"))
import vqemu  # noqa: E402

LINE = re.compile(r"^(?:\[ *\d+\.\d{6}\] )?\s*# sched-bench: (.+?) (\d+) cycles, empty loop (\d+) cycles per iteration x1000",
                  re.MULTILINE)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--image", required=True, help="the test image (bzImage-test)")
    args = parser.parse_args()

    accel, reason = vqemu.accel_choice()
    with tempfile.TemporaryDirectory() as tmp:
        log = Path(tmp) / "sched-bench.log"
        try:
            result, _ = vqemu.ktest_boot(args.image, "sched_bench", "scheduler benchmark", log, 600, smp="2")
            found = LINE.findall(result.log)
        except vqemu.BootFailure as e:
            print(e, file=sys.stderr)
            found = []
    if len(found) != 3:
        print("scheduler benchmark: the kernel did not report its figures", file=sys.stderr)
        return 1
    print(f"scheduler ({accel}: {reason}; cycles per operation):")
    for what, cycles, empty in found:
        cycles, empty = int(cycles) / 1000, int(empty) / 1000
        ratio = f"{cycles / empty:10.1f}x the empty loop" if empty else ""
        print(f"  {what:48s} {cycles:12.1f}  (empty loop {empty:.1f}) {ratio}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
