#!/usr/bin/python3
"""Page and object allocator benchmark: boots the test image with only the
allocators' benchmark suites, in one boot, and prints their cycle counts per
operation beside those of an empty loop of the same count, so that the
ratios compare across machines."""

import sys

import ktest_bench
from ktest_bench import vqemu

SLAB_FIGURES = 7


def main() -> int:
    image = ktest_bench.image_argument(__doc__.split("\n")[0])
    accel, reason = vqemu.accel_choice()
    # Two processors, for the figure of a free on another CPU than the allocation's.
    text = ktest_bench.boot_log(image, "page_alloc_bench,slab_bench", "page allocator benchmark", smp="2")
    found = ktest_bench.figure_lines("page-alloc-bench").findall(text)
    slab = ktest_bench.figure_lines("slab-bench").findall(text)
    if len(found) != 3 or len(slab) != SLAB_FIGURES:
        print("page allocator benchmark: the kernel did not report its figures", file=sys.stderr)
        return 1
    print(f"page allocator ({accel}: {reason}; cycles per operation):")
    ktest_bench.show(found, 32)
    print("object allocator (same boot; cycles per operation):")
    ktest_bench.show(slab, 32)
    return 0


if __name__ == "__main__":
    sys.exit(main())
