#!/usr/bin/python3
"""A serial speed above the UART's 115200 base ("earlyprintk=serial,ttyS0,
460800") must still program divisor 1, not 0: the early_printk suite reads
the divisor latch back from the UART in a boot with that option."""

import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import loaders  # noqa: E402
import vqemu  # noqa: E402


def check(args, log_path):
    salt = loaders.new_salt()
    m = vqemu.Machine(args.image, timeout=args.timeout, log_path=log_path,
                      devices=[vqemu.DEBUG_EXIT_DEVICE],
                      cmdline=f"earlyprintk=serial,ttyS0,460800 ktest.salt={salt} "
                              "ktest.filter=early_printk")
    result = loaders.run_ktest(m, salt, "early_printk")
    result.expect_not(r"# SKIP")


if __name__ == "__main__":
    sys.exit(loaders.system_test_main("fast_serial.py", lambda ap: None,
                                      lambda args: "fast_serial", check, default_timeout=60.0))
