#!/usr/bin/python3
"""Stop-machine, CPU hot-plug, synchronous cross-CPU calls and vmalloc/vfree
all at once for 30 seconds, on four and on eight processors: a processor
that waits with interrupts off while another waits for it freezes the
machine, which the harness reports as silence. Also the per-CPU work items
after a processor came back, and the CPU-count options."""

import os
import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

SECONDS = int(os.environ.get("VATOK_STRESS_SECONDS", "30"))


def stress(image, log_path, timeout, smp):
    log = log_path.with_name(f"{log_path.stem}.smp{smp}.log")
    result, verdict = vqemu.ktest_boot(image, "smp_stress", f"-smp {smp}", log, timeout,
                                       extra_cmdline=f"ktest.stress_seconds={SECONDS}", smp=str(smp))
    m = re.search(r"smp_stress: \d+ stops.*", result.log)
    print(f"-smp {smp}: {m.group(0) if m else 'no summary'}")


def check(image, log_path, timeout):
    for smp in (4, 8):
        stress(image, log_path, timeout, smp)


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("smp_stress", check, default_timeout=300))
