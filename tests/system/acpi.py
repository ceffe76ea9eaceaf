#!/usr/bin/python3
"""ACPI start-up on both QEMU boards: the interpreter loads the firmware's
DSDT, enables itself and names the interrupt model, and the in-kernel
interpreter suite passes, under q35 (ICH9) and pc (i440FX); with "acpi=off"
the interpreter says it is disabled."""

import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

MACHINES = ("q35", "pc")
PREFIX = r"^(?:\[[ 0-9.]+\] )?"
EXPECTED = (
    PREFIX + r"ACPI: Core revision 20220331$",
    PREFIX + r"ACPI: 1 ACPI AML tables successfully acquired and loaded$",
    PREFIX + r"ACPI: Interpreter enabled$",
    PREFIX + r"ACPI: Using IOAPIC for interrupt routing$",
)
DISABLED = re.compile(PREFIX + r"ACPI: Interpreter disabled\.$", re.MULTILINE)


def check(image, log_path, timeout):
    for machine in MACHINES:
        path = Path(str(log_path).replace(".log", f".{machine}.log"))
        # -smp 4: deferred calls queued on another processor must still run on CPU 0.
        result, verdict = vqemu.ktest_boot(image, "acpi_interp", machine, path, timeout, machine=machine, smp=4)
        for pattern in EXPECTED:
            if not re.search(pattern, result.log, re.MULTILINE):
                raise vqemu.BootFailure("failed", f"{machine}: no line matching {pattern}", result)
        if re.search(r"AML error|Could not resolve symbol|Return type mismatch", result.log):
            raise vqemu.BootFailure("failed", f"{machine}: the firmware's bytecode failed", result)
        print(f"{machine}: {len(verdict.tap.passed)} cases passed")
    result = vqemu.boot(image, cmdline="earlyprintk=serial,ttyS0,115200 acpi=off", timeout=timeout,
                        until=DISABLED, log_path=Path(str(log_path).replace(".log", ".off.log")))
    result.expect(DISABLED)
    print("acpi=off: Interpreter disabled.")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("acpi", check, default_timeout=180))
