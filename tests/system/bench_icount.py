#!/usr/bin/python3
"""The benchmark boots count instructions: the page allocator's in-kernel
benchmark, booted twice on two processors under QEMU's instruction counting
(as `make bench` does under TCG), reports the same figures both times, each
above that of its empty loop.
A two-processor boot under instruction counting runs one processor at a
time, so it also shows that starting the second processor does not wait on
the first one running at the same time. Instruction counting is a TCG
feature: the test uses TCG whatever the machine offers."""

import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
import ktest_bench  # noqa: E402
import vqemu  # noqa: E402

SUITE, TAG = "page_alloc_bench", "page-alloc-bench"


def boot(image, path, timeout):
    result, _ = vqemu.ktest_boot(image, SUITE, f"{SUITE} under -icount", path, timeout, smp=2,
                                 accel="tcg", icount=True)
    found = ktest_bench.figures(result.log, TAG)
    if not found:
        raise vqemu.BootFailure("failed", f"{SUITE}: no figure lines", result)
    return result, found


def check(image, log_path, timeout):
    first, a = boot(image, Path(str(log_path).replace(".log", ".1.log")), timeout)
    second, b = boot(image, Path(str(log_path).replace(".log", ".2.log")), timeout)
    if [(f.what, f.median) for f in a] != [(f.what, f.median) for f in b]:
        pairs = "; ".join(f"{x.what}: {x.median} then {y.median}" for x, y in zip(a, b))
        raise vqemu.BootFailure("failed", f"instruction counts differ between two boots: {pairs}", second)
    for f in a:
        if f.floor <= 0 or f.median <= f.floor:
            raise vqemu.BootFailure("failed", f"{f.what}: {f.median} beside an empty loop of {f.floor}", first)


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("bench_icount", check, default_timeout=300))
