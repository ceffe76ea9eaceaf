#!/usr/bin/python3
"""With "initcall_debug" every initcall is reported before it runs and
with its result after it: each "calling  <fn> @ <pid>" line is followed,
before the next call, by "initcall <fn> returned <ret> after <n> usecs"
for the same function."""

import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

CALL = re.compile(r"^calling  (\S+) @ (\d+)$")
RETURN = re.compile(r"^initcall (\S+) returned (-?\d+) after (\d+) usecs$")


def check(image, log_path, timeout):
    result = vqemu.boot(image, cmdline="earlyprintk=serial,ttyS0,115200 initcall_debug",
                        timeout=timeout, until=r"^Kernel panic - not syncing: .*\S.*$",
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


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("initcall_debug", check, default_timeout=60))
