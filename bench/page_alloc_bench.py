#!/usr/bin/python3
"""Page and object allocator benchmark: boots the test image with only the
allocators' benchmark suites and the anonymous-fault one, in one boot, and prints their cost per
operation beside that of an empty loop of the same count, so that the
ratios compare across machines (instructions under TCG, cycles under KVM:
see ktest_bench.py)."""

import sys

import ktest_bench

SLAB_FIGURES = 7


def main() -> int:
    image = ktest_bench.image_argument(__doc__.split("\n")[0])
    # Two processors, for the figure of a free on another CPU than the allocation's.
    b = ktest_bench.boot(image, "page_alloc_bench,slab_bench,fault_bench", "page allocator benchmark", smp="2")
    found = ktest_bench.figures(b.log, "page-alloc-bench") if b else []
    slab = ktest_bench.figures(b.log, "slab-bench") if b else []
    faults = ktest_bench.figures(b.log, "fault-bench") if b else []
    if len(found) != 3 or len(slab) != SLAB_FIGURES or len(faults) != 2:
        print("page allocator benchmark: the kernel did not report its figures", file=sys.stderr)
        return 1
    print(ktest_bench.heading("page allocator", b))
    ktest_bench.show(found, 32, b, "page-alloc")
    print("object allocator (same boot):")
    ktest_bench.show(slab, 32, b, "slab")
    print("anonymous page faults (same boot):")
    ktest_bench.show(faults, 32, b, "fault")
    return 0


if __name__ == "__main__":
    sys.exit(main())
