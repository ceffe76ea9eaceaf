#!/usr/bin/python3
"""Clock-source switching at boot, read from the test image's log (the
image with the clock core): every "clocksource: Switched to clocksource"
line names a source registered before it, never the one already in use,
and once a counter better than jiffies is registered the kernel switches
away from jiffies; "clocksource=jiffies" keeps it on jiffies. The local
APIC timer suite runs in the same boots, so its verdict is checked too."""

import re
import secrets
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

REGISTERED = re.compile(r"^clocksource: (\S+): mask: 0x[0-9a-f]+ max_cycles: ", re.MULTILINE)
SWITCHED = re.compile(r"^clocksource: Switched to clocksource (\S+)$", re.MULTILINE)


def boot_test_image(image, log_path, timeout, extra):
    test_image = Path(image).with_name(Path(image).name + "-test")
    salt = secrets.token_hex(8)
    cmdline = f"{vqemu.EARLY_CONSOLE} ktest.salt={salt} ktest.filter=lapic_timer {extra}".strip()
    with vqemu.Machine(test_image, cmdline=cmdline, devices=[vqemu.DEBUG_EXIT_DEVICE], timeout=timeout,
                       log_path=log_path) as machine:
        result = machine.wait(until_exit_grace=vqemu.VERDICT_GRACE, marker="ktest-done ")
    verdict = vqemu.judge_ktest(result.log, result.classification, result.exit_status, salt, result.reason,
                                filtered=True)
    if not verdict.passed:
        raise vqemu.BootFailure(verdict.classification, verdict.reason, result)
    return result


def switches(result):
    """The switch lines in order, each checked against the sources registered before it."""
    events = sorted([(m.start(), "reg", m.group(1)) for m in REGISTERED.finditer(result.log)] +
                    [(m.start(), "switch", m.group(1)) for m in SWITCHED.finditer(result.log)])
    registered, current, names = set(), None, []
    for _, kind, name in events:
        if kind == "reg":
            registered.add(name)
            continue
        if name not in registered:
            raise vqemu.BootFailure("failed", f"switched to {name}, never registered", result)
        if name == current:
            raise vqemu.BootFailure("failed", f"switched to {name} twice in a row", result)
        current = name
        names.append(name)
    if "jiffies" not in registered:
        raise vqemu.BootFailure("failed", "the jiffies clock source was not registered", result)
    return registered, names


def check(image, log_path, timeout):
    log_dir = Path(log_path).parent

    result = boot_test_image(image, log_dir / "system.clocksource.default.log", timeout, "")
    registered, names = switches(result)
    better = sorted(registered - {"jiffies"})
    if better:
        if not names or names[-1] == "jiffies":
            raise vqemu.BootFailure("failed", f"{', '.join(better)} registered, still on jiffies", result)
        print(f"  registered {', '.join(sorted(registered))}; switched to {' -> '.join(names)}")
    else:
        # An emulated machine whose counter failed calibration has nothing better.
        if names and names[-1] != "jiffies":
            raise vqemu.BootFailure("failed", f"switched to {names[-1]} with only jiffies registered", result)
        print("  only jiffies registered: no switch")

    result = boot_test_image(image, log_dir / "system.clocksource.override.log", timeout, "clocksource=jiffies")
    registered, names = switches(result)
    if names and names[-1] != "jiffies":
        raise vqemu.BootFailure("failed", f"clocksource=jiffies, yet switched to {names[-1]}", result)
    print(f"  clocksource=jiffies: registered {', '.join(sorted(registered))}; stayed on jiffies")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("clocksource", check, default_timeout=60))
