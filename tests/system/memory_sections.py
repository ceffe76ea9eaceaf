#!/usr/bin/python3
"""Memory sections and the virtual memory map on machines of odd shapes:
the in-kernel `sparse` suite (every memory frame has a mapped descriptor
that converts back to its frame, sections without memory have none) and
the page allocator's suite pass with 128 MiB, 130 MiB (a section only
partly filled), 3.5 GiB and 4 GiB (memory around the PCI hole), and with
holes cut into the firmware's memory map: 64 MiB reserved in the middle
of the only section, and a whole section (128-256 MiB) of 512 MiB."""

import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

# (memory, extra command line, log name)
SHAPES = (
    ("128M", "", "128M"),
    ("130M", "", "130M"),
    ("3584M", "", "3584M"),
    ("4G", "", "4G"),
    ("128M", "memmap=64M$32M", "128M-hole"),
    ("512M", "memmap=128M$128M", "512M-section-hole"),
)


def check(image, log_path, timeout):
    for mem, extra, name in SHAPES:
        path = Path(str(log_path).replace(".log", f".{name}.log"))
        _, verdict = vqemu.ktest_boot(image, "sparse,page_alloc", f"-m {mem} {extra}".strip(), path, timeout,
                                      extra_cmdline=extra, mem=mem)
        print(f"-m {mem} {extra}: {len(verdict.tap.passed)} cases passed")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("memory_sections", check, default_timeout=120))
