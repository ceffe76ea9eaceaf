#!/usr/bin/python3
"""The security-module order as the boot log reports it with "lsm.debug":
the capabilities module is always first, pieces of "lsm=" that name no
module of this build (or "capability" itself) are ignored, "lsm=" given
with "security=" supersedes it, and a "security=" naming a missing module
still leaves the capabilities module running. Then, on the test image,
a credential commit under an active override stops the kernel with the
credential dump."""

import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

INIT = r"^LSM: initializing capability$"

# (extra command line, lines expected in order, lines that must not appear)
CASES = (
    ("", [r"^LSM: Security Framework initializing$", r"^LSM: first ordering: capability \(enabled\)$",
          r"^LSM: builtin ignored: lockdown$", r"^LSM: builtin ignored: bpf$",
          r"^LSM: cred blob size       = 0$", r"^LSM: task blob size       = 0$", INIT], []),
    ("lsm=capability,yama,yama", [r"^LSM: first ordering: capability \(enabled\)$",
                                  r"^LSM: cmdline ignored: capability$", r"^LSM: cmdline ignored: yama$",
                                  r"^LSM: cmdline ignored: yama$", INIT], [r"builtin"]),
    ("lsm=", [r"^LSM: first ordering: capability \(enabled\)$", r"^LSM: cmdline ignored: $", INIT], []),
    ("lsm=yama security=smack", [r"^LSM: security= is ignored because it is superseded by lsm=$",
                                 r"^LSM: cmdline ignored: yama$", INIT], [r"security=smack disabled"]),
    ("security=nosuch", [r"^LSM: first ordering: capability \(enabled\)$", r"^LSM: builtin ignored: apparmor$",
                         INIT], [r"superseded"]),
)


def in_order(result, lines):
    pos = 0
    for pattern in lines:
        m = re.compile(r"^(?:\[[ 0-9.]+\] )?" + pattern.lstrip("^"), re.MULTILINE).search(result.log, pos)
        if m is None:
            raise vqemu.BootFailure("failed", f"missing, in order: {pattern!r}", result)
        pos = m.end()


def check(image, log_path, timeout):
    image = Path(image)
    for i, (extra, lines, absent) in enumerate(CASES):
        cmdline = f"{vqemu.EARLY_CONSOLE} lsm.debug {extra}".strip()
        result = vqemu.boot(image, cmdline=cmdline, timeout=timeout, until=INIT.replace("^", r"^(?:\[[ 0-9.]+\] )?"),
                            log_path=Path(str(log_path).replace(".log", f".lsm{i}.log")))
        in_order(result, lines)
        for pattern in absent:
            if re.search(pattern, result.log, re.MULTILINE):
                raise vqemu.BootFailure("failed", f"{extra}: unexpected {pattern!r}", result)
        print(f"{extra or '(no option)'}: capability first, {len(lines)} lines in order")

    test_image = image.with_name(image.name + "-test") if not image.name.endswith("-test") else image
    cmdline = f"{vqemu.EARLY_CONSOLE} ktest.filter=cred_crash ktest.crash"
    bug = r"^(?:\[[ 0-9.]+\] )?kernel BUG at \S*kernel/cred\.cpp:\d+!$"
    result = vqemu.boot(test_image, cmdline=cmdline, devices=[vqemu.DEBUG_EXIT_DEVICE], timeout=timeout,
                        until=bug, log_path=Path(str(log_path).replace(".log", ".override.log")))
    result.expect(bug)
    result.expect_not(r"the commit under an override returned")
    print("commit under an override: kernel BUG in the credential code")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("credentials", check, default_timeout=120))
