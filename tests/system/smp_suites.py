#!/usr/bin/python3
"""The suites whose cases need several processors, on a four-processor
machine: slab objects allocated on one processor and freed on another,
per-CPU areas and run-time chunks (also over a first chunk mapped page by
page), synchronize_rcu waiting for a reader elsewhere, work run by every
processor's workers and across a processor going offline and back,
per-CPU threads, the scheduler and its task placement, the locks, the memory-type registers and
PAT every processor holds, and interrupts moved between processors (the
offline fix-up of a move still in flight must say so on the console), and
NMI back-traces of every processor."""

import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

SUITES = "slub,mm_hotplug,remote_flush,memory,percpu,rcu_tree,workqueue,smpboot,sched,sched_rt,sched_placement,sleeping_locks,spinlock,smp,pat,mtrr,timer_smp,nmi,irq.free_irq_waits_for_a_handler_elsewhere,watchdog.nmi_backtrace_of_every_cpu,random.a_returning_cpu_serves_fresh_batches"
# Interrupt moves take processors offline and back several times: a boot of their own.
MOVE_SUITES = "vector"


def check(image, log_path, timeout):
    result, verdict = vqemu.ktest_boot(image, SUITES, "-smp 4", log_path, timeout, smp="4")
    for c in verdict.tap.skipped:
        print(f"  skipped {c.name}: {c.skip}")
    print(f"-smp 4: {len(verdict.tap.passed)} cases passed, {len(verdict.tap.skipped)} skipped")
    # The per-CPU suite again over a first chunk mapped page by page in vmalloc space.
    page_log = log_path.with_name(log_path.stem + ".page.log")
    result, verdict = vqemu.ktest_boot(image, "percpu", "-smp 4 percpu_alloc=page", page_log, timeout,
                                       extra_cmdline="percpu_alloc=page", smp="4")
    print(f"-smp 4 percpu_alloc=page: {len(verdict.tap.passed)} cases passed")

    move_log = log_path.with_name(log_path.stem + ".moves.log")
    result, verdict = vqemu.ktest_boot(image, MOVE_SUITES, "-smp 4 moves", move_log, timeout, smp="4")
    moved = [c for c in verdict.tap.passed if c.name == "vector.offlining_the_target_in_the_middle_of_a_move"]
    if moved and not re.search(r"IRQ fixup: irq 8 move in progress, old vector \d+", result.log):
        raise vqemu.BootFailure("failed", "-smp 4 moves: no \"IRQ fixup: irq 8 move in progress\" warning",
                                result)
    print(f"-smp 4 moves: {len(verdict.tap.passed)} cases passed, {len(verdict.tap.skipped)} skipped")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("smp_suites", check, default_timeout=300))
