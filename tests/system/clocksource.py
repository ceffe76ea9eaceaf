#!/usr/bin/python3
"""Clock-source switching at boot, read from the test image's log (the
image with the clock core): every "clocksource: Switched to clocksource"
line names a source registered before it, never the one already in use,
and once a counter better than jiffies is registered the kernel switches
away from jiffies; "clocksource=jiffies" keeps it on jiffies. The local
APIC timer suite runs in the same boots, so its verdict is checked too;
with "nolapic_timer" the timer is left alone and the global one ticks.

The tick suite runs beside it: on one and on four processors the kernel
ends on a counter fit for high resolution ("tsc" once the TSC is refined,
"hpet" where the TSC is unstable, as under an emulator without a
constant-rate TSC; without an HPET the "acpi_pm" counter is registered
in its place), and every CPU runs its tick one-shot in
high-resolution mode with tickless idle; "highres=off" leaves every CPU
in the low-resolution tickless mode, "nohz=off" in high resolution with
the tick never stopped."""

import re
import secrets
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

REGISTERED = re.compile(r"^clocksource: (\S+): mask: 0x[0-9a-f]+ max_cycles: ", re.MULTILINE)
SWITCHED = re.compile(r"^clocksource: Switched to clocksource (\S+)$", re.MULTILINE)
# The watchdog may find a counter unstable against a tick an emulator delivers late.
UNSTABLE = re.compile(r"Marking clocksource '(\S+)' as unstable", re.MULTILINE)
TICK_MODE = re.compile(r"^# tick_sched: cpu(\d+) device (\S+) (\S+), high resolution (\S+), tickless (\S+)$",
                       re.MULTILINE)
# Counters fit for high-resolution timers once in use.
HRES_SOURCES = {"tsc", "hpet", "acpi_pm"}


def boot_test_image(image, log_path, timeout, extra, suites="lapic_timer", smp=1, machine="q35"):
    test_image = Path(image).with_name(Path(image).name + "-test")
    salt = secrets.token_hex(8)
    cmdline = f"{vqemu.EARLY_CONSOLE} ktest.salt={salt} ktest.filter={suites} {extra}".strip()
    with vqemu.Machine(test_image, cmdline=cmdline, devices=[vqemu.DEBUG_EXIT_DEVICE], timeout=timeout,
                       log_path=log_path, smp=smp, machine=machine) as m:
        result = m.wait(until_exit_grace=vqemu.VERDICT_GRACE, marker="ktest-done ")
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


def tick_modes(result, cpus, hres, tickless):
    """Every CPU's tick line: one-shot, with the expected modes."""
    modes = {int(m.group(1)): m.groups()[1:] for m in TICK_MODE.finditer(result.log)}
    if sorted(modes) != list(range(cpus)):
        raise vqemu.BootFailure("failed", f"tick modes reported for CPUs {sorted(modes)}, expected {cpus}", result)
    for cpu, (device, mode, got_hres, got_tickless) in sorted(modes.items()):
        if (mode, got_hres, got_tickless) != ("one-shot", hres, tickless):
            raise vqemu.BootFailure("failed", f"cpu{cpu} on {device}: {mode}, high resolution {got_hres}, "
                                    f"tickless {got_tickless}; expected one-shot, {hres}, {tickless}", result)
    return f"{cpus} CPU(s) one-shot, high resolution {hres}, tickless {tickless}"


def check_tick(image, log_dir, timeout):
    for smp in (1, 4):
        result = boot_test_image(image, log_dir / f"system.clocksource.tick-smp{smp}.log", timeout, "",
                                 "tick_sched", smp)
        registered, names = switches(result)
        if not names or names[-1] not in HRES_SOURCES:
            raise vqemu.BootFailure("failed", f"-smp {smp}: ended on {names[-1] if names else 'jiffies'}, "
                                    "not a high-resolution counter", result)
        print(f"  -smp {smp}: {' -> '.join(names)}; {tick_modes(result, smp, 'on', 'high-resolution')}")

    # Without an HPET the PM timer is the trusted counter: it watches the TSC and times its refinement.
    result = boot_test_image(image, log_dir / "system.clocksource.no-hpet.log", timeout, "", "tick_sched", 1,
                             machine="q35,hpet=off")
    registered, names = switches(result)
    if "acpi_pm" not in registered or "hpet" in registered:
        raise vqemu.BootFailure("failed", f"hpet=off: registered {', '.join(sorted(registered))}", result)
    print(f"  hpet=off: registered {', '.join(sorted(registered))}; {' -> '.join(names)}; "
          f"{tick_modes(result, 1, 'on', 'high-resolution')}")

    for extra, hres, tickless in (("highres=off", "off", "low-resolution"), ("nohz=off", "on", "inactive")):
        result = boot_test_image(image, log_dir / f"system.clocksource.{extra.replace('=', '-')}.log", timeout,
                                 extra, "tick_sched", 2)
        print(f"  {extra}: {tick_modes(result, 2, hres, tickless)}")


def check(image, log_path, timeout):
    log_dir = Path(log_path).parent

    result = boot_test_image(image, log_dir / "system.clocksource.default.log", timeout, "")
    registered, names = switches(result)
    unstable = set(UNSTABLE.findall(result.log))
    better = sorted(registered - {"jiffies"} - unstable)
    if better:
        if not names or names[-1] == "jiffies":
            raise vqemu.BootFailure("failed", f"{', '.join(better)} registered, still on jiffies", result)
        print(f"  registered {', '.join(sorted(registered))}; switched to {' -> '.join(names)}"
              + (f"; {', '.join(sorted(unstable))} found unstable" if unstable else ""))
    else:
        # An emulated machine whose counter failed calibration (or the watchdog) has nothing better.
        if names and names[-1] != "jiffies":
            raise vqemu.BootFailure("failed", f"switched to {names[-1]} with only jiffies registered", result)
        print("  only jiffies registered: no switch")

    result = boot_test_image(image, log_dir / "system.clocksource.override.log", timeout,
                             "clocksource=jiffies nolapic_timer")
    result.expect(r"^Disabling APIC timer$")
    result.expect(r"the_local_timer_drives_the_tick # SKIP")
    registered, names = switches(result)
    if names and names[-1] != "jiffies":
        raise vqemu.BootFailure("failed", f"clocksource=jiffies, yet switched to {names[-1]}", result)
    print(f"  clocksource=jiffies nolapic_timer: local timer unused; registered {', '.join(sorted(registered))}; stayed on jiffies")

    check_tick(image, log_dir, timeout)


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("clocksource", check, default_timeout=60))
