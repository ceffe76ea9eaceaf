#!/usr/bin/python3
"""The interrupt controllers are found and set up on both QEMU boards: the
MADT is read, the I/O APIC registered with its GSI range, the local APIC
switched to symmetric I/O mode, and the in-kernel interrupt suites (a real
RTC interrupt through the I/O APIC, softirqs at interrupt exit) pass, under
q35 (ICH9) and pc (i440FX)."""

import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

MACHINES = ("q35", "pc")

EXPECTED = (
    r"^(?:\[[ 0-9.]+\] )?ACPI: RSDP 0x[0-9A-F]{16} ",
    r"^(?:\[[ 0-9.]+\] )?ACPI: APIC 0x[0-9A-F]{16} ",
    r"^(?:\[[ 0-9.]+\] )?IOAPIC\[0\]: apic_id \d+, version \d+, address 0xfec00000, GSI 0-23$",
    r"^(?:\[[ 0-9.]+\] )?ACPI: INT_SRC_OVR \(bus 0 bus_irq 0 global_irq 2 dfl dfl\)$",
    r"^(?:\[[ 0-9.]+\] )?ACPI: Using ACPI \(MADT\) for SMP configuration information$",
    r"^(?:\[[ 0-9.]+\] )?NR_IRQS: 524544, nr_irqs: \d+, preallocated irqs: 16$",
    r"^(?:\[[ 0-9.]+\] )?APIC: Switch to symmetric I/O mode setup$",
)


def check(image, log_path, timeout):
    for machine in MACHINES:
        path = Path(str(log_path).replace(".log", f".{machine}.log"))
        result, verdict = vqemu.ktest_boot(image, "io_apic,softirq,irq,irqdomain,acpi_boot,x86_irq", machine, path,
                                           timeout, machine=machine)
        for pattern in EXPECTED:
            if not re.search(pattern, result.log, re.MULTILINE):
                raise vqemu.BootFailure("failed", f"{machine}: no line matching {pattern}", result)
        ioapic = re.search(r"IOAPIC\[0\]: .*", result.log)
        print(f"{machine}: {len(verdict.tap.passed)} cases passed; {ioapic.group(0)}")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("interrupt_controllers", check, default_timeout=180))
