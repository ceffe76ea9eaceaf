#!/usr/bin/python3
"""Scheduler benchmark: boots the test image with only the scheduler's
benchmark suite and prints its cycle counts per operation beside those of an
empty loop of the same count, so that the ratios compare across machines."""

import sys

import ktest_bench
from ktest_bench import vqemu


def main() -> int:
    image = ktest_bench.image_argument(__doc__.split("\n")[0])
    accel, reason = vqemu.accel_choice()
    text = ktest_bench.boot_log(image, "sched_bench", "scheduler benchmark", smp="2")
    found = ktest_bench.figure_lines("sched-bench").findall(text)
    if len(found) != 3:
        print("scheduler benchmark: the kernel did not report its figures", file=sys.stderr)
        return 1
    print(f"scheduler ({accel}: {reason}; cycles per operation):")
    ktest_bench.show(found, 48)
    return 0


if __name__ == "__main__":
    sys.exit(main())
