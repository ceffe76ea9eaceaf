#!/usr/bin/python3
"""Taking the machine down, each case a short boot of the test image
("ktest.filter=reboot_crash.<case> ktest.crash") that ends QEMU (it runs
with -no-reboot) or, for a halt or a panic that waits, is stopped once the
last line is in: a restart from a user program's reboot call through the
ACPI reset register, restarts by the keyboard controller and by a triple
fault, a halt with a second processor spinning with interrupts off (the
NMI fall-back of the stop that follows stops it), a panic that restarts after its countdown, and a
panic whose panic_print lists the tasks and back-traces every processor,
and the NMI shoot-down of an emergency restart (reaching a processor
that spins with interrupts off; a second one only warns).

  tests/system/shutdown.py --image build/arch/x86/boot/bzImage
(the test image is found beside the given one.)"""

import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

LINE = r"^(?:\[[ 0-9.]+\] )?"
RESTARTING = LINE + r"reboot: Restarting system$"

# (name, case, extra command line, -smp, lines in order, how it ends: "exits" or the last line to wait for)
CASES = [
    ("reset register", "restart_from_user_mode", "", 2, [RESTARTING], "exits"),
    ("keyboard controller", "restart", "reboot=k", 1, [RESTARTING], "exits"),
    ("triple fault", "restart", "reboot=t", 1, [RESTARTING], "exits"),
    ("halt", "halt", "", 2,
     [LINE + r"reboot: System halted$", LINE + r"Shutting down cpus with NMI$"], None),
    ("panic=1", "panic_on_request", "panic=1", 1,
     [LINE + r"Kernel panic - not syncing: reboot: panic on request$", LINE + r"Rebooting in 1 seconds\.\.$"],
     "exits"),
    ("panic_print=0x41", "panic_on_request", "panic=0 panic_print=0x41", 2,
     [LINE + r"Kernel panic - not syncing: reboot: panic on request$",
      LINE + r"NMI backtrace for cpu [01]$", LINE + r"NMI backtrace for cpu [01]$",
      LINE + r"task:\S+\s+state:", LINE + r"---\[ end Kernel panic - not syncing: reboot: panic on request \]---$"],
     None),
    ("NMI shoot-down", "shootdown_reaches_every_other_cpu", "", 2,
     [LINE + r"WARNING: CPU: 0 PID: \d+ at \S*arch/x86/kernel/reboot\.cpp:\d+ nmi_shootdown_cpus",
      LINE + r"reboot: shot down CPUs 1 of 1$"], "exits"),
]


def check(image, log_path, timeout):
    image = Path(image)
    test_image = image.with_name(image.name + "-test") if not image.name.endswith("-test") else image
    for index, (name, case, extra, smp, lines, ends) in enumerate(CASES):
        path = Path(str(log_path).replace(".log", f".{index}.log"))
        cmdline = f"{vqemu.EARLY_CONSOLE} ktest.filter=reboot_crash.{case} ktest.crash {extra}".strip()
        # Generous quiet time after a panic: the countdown and the stop sequence wait in guest time.
        with vqemu.Machine(test_image, cmdline=cmdline, devices=[vqemu.DEBUG_EXIT_DEVICE], smp=smp,
                           timeout=timeout, log_path=path, panic_silence=8.0) as m:
            for pattern in lines:
                m.expect(pattern)
            if ends == "exits":
                result = m.wait()
                if result.exit_status is None:
                    raise vqemu.BootFailure("failed", f"{name}: QEMU did not end by itself ({result.reason})",
                                            result)
            else:
                result = m.stop()
        if name == "panic_print=0x41":
            # Both processors, each once, the panicking one included.
            cpus = sorted(re.findall(LINE + r"NMI backtrace for cpu (\d+)$", result.log, re.MULTILINE))
            if cpus != ["0", "1"]:
                raise vqemu.BootFailure("failed", f"{name}: back-traces of CPUs {cpus}, not 0 and 1", result)
        if re.search(LINE + r"not ok ", result.log, re.MULTILINE):
            raise vqemu.BootFailure("failed", f"{name}: a case failed", result)
        print(f"{name}: ok")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("shutdown", check, default_timeout=120))
