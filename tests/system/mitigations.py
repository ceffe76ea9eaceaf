#!/usr/bin/python3
"""Speculative-execution mitigations and processor vendors at boot: the
"spectre_v2=" choice is what the boot-time patching puts into the
register thunks (an in-kernel suite reads them), page-table isolation
forced on builds a user table with the entry parts only, and the Hygon,
Centaur and Zhaoxin vendor strings select their own drivers. TCG has no
speculation controls, so the choices here are the ones that need none."""

import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

RIZAZ = "max,vendor=GenuineRizaz"

# (processor, command line, lines that must appear)
THUNK_CASES = [
    ("max", "spectre_v2=retpoline", [r"^Spectre V2 : Mitigation: Retpolines$"]),
    (RIZAZ, "spectre_v2=retpoline,lfence", [r"^Spectre V2 : Mitigation: LFENCE$"]),
    ("max", "spectre_v2=off", []),
    (RIZAZ, "pti=on", [r"^Kernel/User page tables isolation: enabled$",
                       r"^Spectre V2 : Mitigation: Retpolines$"]),
]

VENDORS = [
    ("max,vendor=HygonGenuine", r"^smpboot: CPU0: Hygon "),
    ("max,vendor=CentaurHauls", r"^smpboot: CPU0: Centaur "),
    ("max,vendor=  Shanghai  ", r"^smpboot: CPU0: zhaoxin "),
]


def check(image, log_path, timeout):
    log_dir = Path(log_path).parent
    for index, (cpu, cmdline, lines) in enumerate(THUNK_CASES):
        result, _ = vqemu.ktest_boot(image, "retpoline,pti", f"-cpu {cpu} {cmdline}",
                                     log_dir / f"system.mitigations.{index}.log", timeout,
                                     extra_cmdline=cmdline, accel="tcg", cpu=cpu)
        for pattern in lines:
            result.expect(pattern)
        if "spectre_v2=off" in cmdline:
            result.expect_not(r"^Spectre V2 : Mitigation")
        print(f"  tcg -cpu {cpu} {cmdline}: thunks and user table as chosen")

    normal = Path(image).parent / "bzImage"
    for index, (cpu, pattern) in enumerate(VENDORS):
        result = vqemu.boot(normal, cmdline=vqemu.EARLY_CONSOLE, timeout=timeout,
                            log_path=log_dir / f"system.mitigations.vendor{index}.log", accel="tcg", cpu=cpu,
                            until=r"^---\[ end Kernel panic")
        result.expect(pattern)
        result.expect_not(r"^CPU: vendor_id '.*' unknown")
        print(f"  tcg -cpu {cpu}: identified")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("mitigations", check, default_timeout=60))
