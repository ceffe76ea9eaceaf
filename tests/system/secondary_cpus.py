#!/usr/bin/python3
"""Secondary processors start on machines of 1, 2, 4 and 8 processors laid
out as sockets, cores and threads: the boot reports "smpboot: Total of N
processors activated", and the in-kernel SMP suite (per-CPU units,
cross-CPU calls and wake-ups on every processor, one processor taken
offline and back) passes on each. Then the limits on the command line:
"maxcpus" starts fewer but keeps all possible, "possible_cpus" adds
hot-pluggable ones, "nosmp" leaves one. Last, a panic while another processor spins with
interrupts off: the stop sequence reaches it by NMI, or with "nonmi_ipi"
leaves it and still finishes the panic."""

import re
import secrets
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

# (processors, QEMU -smp value)
TOPOLOGIES = (
    (1, "1"),
    (2, "2,sockets=2,cores=1,threads=1"),
    (4, "4,sockets=1,cores=2,threads=2"),
    (8, "8,sockets=2,cores=2,threads=2"),
)

# (QEMU -smp, extra command line, processors activated, the "Allowing" line)
LIMITS = (
    ("4", "maxcpus=2", 2, "Allowing 4 CPUs, 0 hotplug CPUs"),
    ("2", "possible_cpus=4", 2, "Allowing 4 CPUs, 2 hotplug CPUs"),
    ("2", "nosmp", 1, "Allowing 1 CPUs, 0 hotplug CPUs"),
)


def boot(image, path, timeout, smp, extra=""):
    salt = secrets.token_hex(8)
    cmdline = f"{vqemu.EARLY_CONSOLE} ktest.salt={salt} ktest.filter=smp,cpuhp {extra}".strip()
    m = vqemu.Machine(image, cmdline=cmdline, devices=[vqemu.DEBUG_EXIT_DEVICE], smp=smp,
                      timeout=timeout, log_path=path)
    with m:
        result = m.wait(until_exit_grace=vqemu.VERDICT_GRACE, marker="ktest-done ")
    verdict = vqemu.judge_ktest(result.log, result.classification, result.exit_status, salt,
                                result.reason, filtered=True)
    if not verdict.passed:
        raise vqemu.BootFailure(verdict.classification, f"-smp {smp} {extra}: {verdict.reason}", result)
    return result, verdict


def expect(result, what, pattern):
    if not re.search(r"^(?:\[[ 0-9.]+\] )?" + pattern, result.log, re.MULTILINE):
        raise vqemu.BootFailure("failed", f"{what}: no line matching {pattern}", result)


def check(image, log_path, timeout):
    for n, smp in TOPOLOGIES:
        path = Path(str(log_path).replace(".log", f".smp{n}.log"))
        result, verdict = boot(image, path, timeout, smp)
        expect(result, f"-smp {smp}", rf"smpboot: Total of {n} processors activated \(\d+\.\d\d BogoMIPS\)$")
        expect(result, f"-smp {smp}", rf"smpboot: Allowing {n} CPUs, 0 hotplug CPUs$")
        print(f"-smp {smp}: {n} processors activated, {len(verdict.tap.passed)} cases passed")
    for smp, extra, n, allowing in LIMITS:
        path = Path(str(log_path).replace(".log", f".{extra.split('=')[0]}.log"))
        result, verdict = boot(image, path, timeout, smp, extra)
        expect(result, extra, rf"smpboot: Total of {n} processors activated ")
        expect(result, extra, "smpboot: " + re.escape(allowing) + "$")
        print(f"-smp {smp} {extra}: {n} processors activated, {len(verdict.tap.passed)} cases passed")
    for extra, nmi in (("", True), ("nonmi_ipi", False)):
        path = Path(str(log_path).replace(".log", f".panic-stop{'-' + extra if extra else ''}.log"))
        cmdline = f"{vqemu.EARLY_CONSOLE} ktest.filter=smp_crash ktest.crash panic=0 {extra}".strip()
        # The stop sequence waits a second of guest time for the reboot vector.
        result = vqemu.boot(image, cmdline=cmdline, smp=2, timeout=timeout, log_path=path, panic_silence=4.0,
                            until=r"^---\[ end Kernel panic - not syncing: smp: a processor spins")
        result.expect(r"^---\[ end Kernel panic - not syncing: smp: a processor spins")
        if nmi:
            result.expect(r"^Shutting down cpus with NMI$")
        else:
            result.expect_not(r"^Shutting down cpus with NMI$")
        print(f"panic with a deaf processor {extra or '(NMI fall-back)'}: stopped")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("secondary_cpus", check, default_timeout=240))
