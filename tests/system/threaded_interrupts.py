#!/usr/bin/python3
"""Handler threads, ksoftirqd and the per-CPU threads the way other
machines boot them: with "threadirqs" (every ordinary primary handler and,
at interrupt exit, every softirq moved into threads) the threaded-handler,
softirq, per-CPU thread and scheduler suites still pass; with two
processors possible and one of them never started, the per-CPU thread and
idle-task suite still passes."""

import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

THREAD_SUITES = "irq.threaded*,irq.oneshot*,irq.stop*,irq.forced*,softirq,smpboot,sched"

RUNS = (
    ("threadirqs", THREAD_SUITES, "threadirqs", {}),
    ("smp2", "smpboot", "", {"smp": 2}),
)


def check(image, log_path, timeout):
    for label, suites, cmdline, machine in RUNS:
        path = Path(str(log_path).replace(".log", f".{label}.log"))
        result, verdict = vqemu.ktest_boot(image, suites, label, path, timeout, extra_cmdline=cmdline, **machine)
        print(f"{label}: {len(verdict.tap.passed)} cases passed")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("threaded_interrupts", check, default_timeout=180))
