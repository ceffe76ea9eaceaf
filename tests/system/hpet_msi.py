#!/usr/bin/python3
"""Per-CPU HPET channels: QEMU's HPET delivers by message only when asked
(hpet.msi=on), and the channels are only used where the local APIC timer
stops in deep C-states (a processor without ARAT). On such a two-processor
machine with enough channels for both CPUs (channel 2 goes to the character
device), the kernel reserves a channel per CPU, and the hpet_msi suite
checks that each CPU's tick comes from its own channel by message and that
a CPU back online gets one again. With the QEMU default (no MSI) nothing
is reserved."""

import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

RESERVED = re.compile(r"^hpet: (\d+) channels of (\d+) reserved for per-cpu timers$", re.MULTILINE)


def check(image, log_path, timeout):
    log_dir = Path(log_path).parent
    cpu = "host,-arat" if vqemu.accel_choice(None)[0] == "kvm" else "max,-arat"

    result, verdict = vqemu.ktest_boot(image, "hpet_msi", "hpet.msi=on", log_dir / "system.hpet_msi.msi.log",
                                       timeout, smp=2, cpu=cpu, globals_=["hpet.msi=on", "hpet.timers=5"])
    m = RESERVED.search(result.log)
    if not m or m.groups() != ("2", "5"):
        raise vqemu.BootFailure("failed", f"expected 2 of 5 channels reserved, got {m and m.group(0)}", result)
    if verdict.tap.skipped:
        raise vqemu.BootFailure("failed", f"skipped: {[c.name for c in verdict.tap.skipped]}", result)
    print(f"  hpet.msi=on: {m.group(0)}; {len(verdict.tap.passed)} cases passed")

    # The QEMU default offers no MSI: no channel is reserved and the cases skip.
    result, verdict = vqemu.ktest_boot(image, "hpet_msi", "default", log_dir / "system.hpet_msi.default.log",
                                       timeout, smp=2, cpu=cpu)
    m = RESERVED.search(result.log)
    if m and m.group(1) != "0":
        raise vqemu.BootFailure("failed", f"channels reserved without MSI: {m.group(0)}", result)
    print(f"  default: {m.group(0) if m else 'no per-cpu selection'}; {len(verdict.tap.skipped)} cases skipped")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("hpet_msi", check, default_timeout=300))
