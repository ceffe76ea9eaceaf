#!/usr/bin/python3
"""System-call benchmark: boots the test image with only the system-call
benchmark suite and prints the cost of a null system call (getppid) beside
that of the bare SYSCALL/SYSRET pair measured in the same boot, and their
ratio (instructions under TCG, cycles under KVM: see ktest_bench.py)."""

import sys

import ktest_bench
import results


def main() -> int:
    image = ktest_bench.image_argument(__doc__.split("\n")[0])
    b = ktest_bench.boot(image, "syscall_bench", "system-call benchmark", smp="1")
    found = ktest_bench.figures(b.log, "syscall-bench") if b else []
    if len(found) != 2:
        print("system-call benchmark: the kernel did not report its figures", file=sys.stderr)
        return 1
    print(ktest_bench.heading("system calls", b))
    ktest_bench.show(found, 28, b, "syscall")
    null, bare = found
    if bare.median:
        ratio = null.median / bare.median
        print(f"  getppid / bare pair: {ratio:.2f}x (goal 1.2x)")
        results.record("syscall", "getppid (x bare syscall/sysret pair)", ratio, "ratio", "lower", goal=1.2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
