#!/usr/bin/python3
"""With "initcall_debug" every initcall is reported before it runs and
with its result after it: each "calling  <fn> @ <pid>" line is followed,
before the next call, by "initcall <fn> returned <ret> after <n> usecs"
for the same function. With "initcall_blacklist=" naming one of them, that
one is not called, while one whose name is only begun or overrun there
is (checked when the image has a symbol table, so that the
report shows names)."""

import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

# The whole panic line, up to its end: the serial output may arrive in pieces.
PANIC_LINE = r"^Kernel panic - not syncing: [^\n]*\n"

CALL = re.compile(r"^calling  (\S+) @ (\d+)$")
RETURN = re.compile(r"^initcall (\S+) returned (-?\d+) after (\d+) usecs$")


def check(image, log_path, timeout):
    # The reports are debug-level messages: the console shows them from loglevel=8 on.
    result = vqemu.boot(image, cmdline="earlyprintk=serial,ttyS0,115200 initcall_debug loglevel=8",
                        timeout=timeout, until=PANIC_LINE,
                        log_path=log_path)
    result.expect(r"^Kernel panic - not syncing: No working init found\.")
    pending = None
    calls = 0
    for line in result.log.replace("\r", "").split("\n"):
        if m := CALL.match(line):
            if pending:
                raise vqemu.BootFailure("failed", f"{pending} called before the last one returned", result)
            pending = m.group(1)
            calls += 1
        elif m := RETURN.match(line):
            if m.group(1) != pending:
                raise vqemu.BootFailure("failed", f"return of {m.group(1)} without its call", result)
            pending = None
    if pending or calls == 0:
        raise vqemu.BootFailure("failed", f"{calls} initcalls reported, last one open: {pending}", result)
    print(f"{calls} initcalls reported with their results")

    names = [m.group(1) for line in result.log.replace("\r", "").split("\n") if (m := CALL.match(line))]
    victim = next((n for n in names if not n.startswith("0x")), None)
    if victim is None:
        print("no symbol names in the report: initcall_blacklist= cannot name an initcall here")
        return
    victim = victim.split("+")[0]
    # Another initcall named only in part, or with more after its name, is not blacklisted.
    spared = next((n.split("+")[0] for n in names
                   if not n.startswith("0x") and n.split("+")[0] != victim and len(n.split("+")[0]) > 5), None)
    near = f",{spared[:-1]},{spared}x" if spared else ""
    blacklisted = vqemu.boot(image, cmdline=f"earlyprintk=serial,ttyS0,115200 initcall_debug loglevel=8 "
                                            f"initcall_blacklist=nosuch,{victim}{near},",
                             timeout=timeout, until=PANIC_LINE,
                             log_path=log_path.with_name(log_path.stem + ".blacklist.log"))
    blacklisted.expect(r"^Kernel panic - not syncing: No working init found\.")
    blacklisted.expect_not(r"^calling  " + re.escape(victim) + r"\b")
    if spared:
        blacklisted.expect(r"^calling  " + re.escape(spared) + r"\b")
    print(f"{victim} blacklisted and not called; {spared} called though its name's start was listed")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("initcall_debug", check, default_timeout=60))
