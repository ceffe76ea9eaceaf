#!/usr/bin/python3
"""The page allocator's in-kernel suite on a small and a large machine:
with -m 128M and -m 4G (memory above 4 GiB, a Normal zone beside DMA32)
every free frame goes to the buddy lists, blocks of every order are taken
until none is left and all come back without a leak."""

import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

SIZES = ("128M", "4G")


def check(image, log_path, timeout):
    for mem in SIZES:
        path = Path(str(log_path).replace(".log", f".{mem}.log"))
        result, verdict = vqemu.ktest_boot(image, "page_alloc", f"-m {mem}", path, timeout, mem=mem)
        if "Zone ranges:" not in result.log:
            raise vqemu.BootFailure("failed", f"-m {mem}: no zone report", result)
        summary = re.search(r"Memory: (\d+)K/(\d+)K available \(", result.log)
        if not summary or not 0 < int(summary.group(1)) <= int(summary.group(2)):
            raise vqemu.BootFailure("failed", f"-m {mem}: no sound memory summary", result)
        print(f"-m {mem}: {len(verdict.tap.passed)} cases passed; {summary.group(0)}")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("page_alloc_memory_sizes", check, default_timeout=180))
