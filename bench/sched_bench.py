#!/usr/bin/python3
"""Scheduler benchmark: boots the test image with only the scheduler's
benchmark suite and prints its cost per operation beside that of an empty
loop of the same count, so that the ratios compare across machines
(instructions under TCG, cycles under KVM: see ktest_bench.py)."""

import sys

import ktest_bench


def main() -> int:
    image = ktest_bench.image_argument(__doc__.split("\n")[0])
    b = ktest_bench.boot(image, "sched_bench", "scheduler benchmark", smp="2")
    found = ktest_bench.figures(b.log, "sched-bench") if b else []
    if len(found) != 3:
        print("scheduler benchmark: the kernel did not report its figures", file=sys.stderr)
        return 1
    print(ktest_bench.heading("scheduler", b))
    ktest_bench.show(found, 48, b, "sched")
    return 0


if __name__ == "__main__":
    sys.exit(main())
