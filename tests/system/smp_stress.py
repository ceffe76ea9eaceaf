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


# (extra command line on -smp 4, processors activated, the "Allowing" line, a warning expected)
CPU_COUNTS = (
    ("possible_cpus=0", 4, "Allowing 4 CPUs, 0 hotplug CPUs", "possible_cpus=0: at least 1 CPU is needed, ignored"),
    ("possible_cpus=-3", 4, "Allowing 4 CPUs, 0 hotplug CPUs", "possible_cpus=-3: at least 1 CPU is needed, ignored"),
    ("nr_cpus=2", 2, "Allowing 2 CPUs, 0 hotplug CPUs", "4 Processors exceeds NR_CPUS limit of 2"),
    ("nr_cpus=0", 4, "Allowing 4 CPUs, 0 hotplug CPUs", "nr_cpus=0: not a count from 1 to \\d+, ignored"),
)


def expect(result, what, pattern):
    if not re.search(r"^(?:\[[ 0-9.]+\] )?" + pattern, result.log, re.MULTILINE):
        raise vqemu.BootFailure("failed", f"{what}: no line matching {pattern}", result)


def cpu_counts(image, log_path, timeout):
    for extra, n, allowing, warning in CPU_COUNTS:
        log = log_path.with_name(f"{log_path.stem}.{re.sub(r'[^a-z0-9]+', '_', extra)}.log")
        result, verdict = vqemu.ktest_boot(image, "cpuhp", f"-smp 4 {extra}", log, timeout,
                                           extra_cmdline=extra, smp="4")
        expect(result, extra, "smpboot: " + re.escape(allowing) + "$")
        expect(result, extra, rf"smpboot: Total of {n} processors activated ")
        if warning:
            expect(result, extra, r"(?:smpboot: )?" + warning + "$")
        print(f"-smp 4 {extra}: {n} processors activated")


def check(image, log_path, timeout):
    cpu_counts(image, log_path, timeout)
    for smp in (4, 8):
        stress(image, log_path, timeout, smp)


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("smp_stress", check, default_timeout=300))
