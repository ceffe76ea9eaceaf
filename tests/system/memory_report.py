#!/usr/bin/python3
"""The normal image builds its direct map and zones and hands free memory
to the page allocator on a small and a large machine: the boot log names
the zone ranges (a Normal zone only above 4 GiB) and a sound memory
summary, and the boot still ends in the no-init panic.  The per-CPU first
chunk is embedded in the direct map on one and on four processors, and
built page by page with percpu_alloc=page.  Slab orders beyond the largest
slab are refused with a message."""

import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

NO_INIT = re.compile(r"^Kernel panic - not syncing: No working init found\.", re.MULTILINE)
SUMMARY = re.compile(r"^Memory: (\d+)K/(\d+)K available \(", re.MULTILINE)
# (memory, whether the Normal zone is empty)
SIZES = (("128M", True), ("4G", False))
EMBEDDED = re.compile(r"^percpu: Embedded (\d+) pages/cpu s(\d+) r(\d+) d(\d+) u(\d+)$", re.MULTILINE)
PAGED = re.compile(r"^percpu: (\d+) 4K pages/cpu s(\d+) r(\d+) d(\d+)$", re.MULTILINE)


def check_first_chunk(image, log_path, timeout, label, smp, cmdline, pattern):
    path = Path(str(log_path).replace(".log", f".{label}.log"))
    result = vqemu.boot(image, cmdline=f"earlyprintk=serial,ttyS0,115200 {cmdline}".strip(), smp=smp,
                        timeout=timeout, until=NO_INIT, log_path=path)
    line = result.expect(pattern)
    pages, static, reserved, dyn = (int(v) for v in line.groups()[:4])
    # Static data, the 8 KiB module reserve and at least the early dynamic minimum, in whole pages.
    if reserved != 8192 or dyn < 12288 or (static + reserved + dyn) != pages * 4096:
        raise vqemu.BootFailure("failed", f"{label}: unsound first chunk: {line.group(0)}", result)
    if pattern is EMBEDDED and int(line.group(5)) < pages * 4096:
        raise vqemu.BootFailure("failed", f"{label}: unit smaller than the chunk: {line.group(0)}", result)
    result.expect(NO_INIT)
    print(f"{label}: {line.group(0)}")


def check(image, log_path, timeout):
    for mem, normal_empty in SIZES:
        path = Path(str(log_path).replace(".log", f".{mem}.log"))
        result = vqemu.boot(image, cmdline="earlyprintk=serial,ttyS0,115200", mem=mem, timeout=timeout,
                            until=NO_INIT, log_path=path)
        zones = result.expect(r"^Zone ranges:$")
        result.expect(r"^  DMA32    \[mem 0x0000000000000000-0x")
        normal = result.expect(r"^  Normal   (empty|\[mem 0x0000000100000000-0x[0-9a-f]+\])$")
        if (normal.group(1) == "empty") != normal_empty:
            raise vqemu.BootFailure("failed", f"-m {mem}: Normal zone {normal.group(1)}", result)
        summary = result.expect(SUMMARY)
        if summary.start() < zones.start() or not 0 < int(summary.group(1)) <= int(summary.group(2)):
            raise vqemu.BootFailure("failed", f"-m {mem}: no sound memory summary", result)
        result.expect(EMBEDDED)
        result.expect(NO_INIT)
        print(f"-m {mem}: {summary.group(0)}")
    check_first_chunk(image, log_path, timeout, "smp4", 4, "", EMBEDDED)
    check_first_chunk(image, log_path, timeout, "page", 4, "percpu_alloc=page", PAGED)
    # Slab orders no slab can have are refused with a message; the boot goes on.
    for order in ("11", "-1"):
        path = Path(str(log_path).replace(".log", f".slub_min_order{order}.log"))
        result = vqemu.boot(image, cmdline=f"earlyprintk=serial,ttyS0,115200 slub_min_order={order}",
                            timeout=timeout, until=NO_INIT, log_path=path)
        result.expect(rf"^slub_min_order={order} ignored: the order must lie in 0\.\.10$")
        result.expect(r"^SLUB: HWalign=\d+, Order=0-3, ")
        result.expect(NO_INIT)
        print(f"slub_min_order={order}: refused")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("memory_report", check, default_timeout=60))
