#!/usr/bin/python3
"""FIPS mode at boot. Without the option nothing of it shows; with
"fips=1" the generators announce their approved services and, since this
image carries no
rebuilt module image to prove the module's integrity, the check stops the
kernel rather than let the module serve unproven."""

import sys
from pathlib import Path

sys.dont_write_bytecode = True
ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "testing"))
import vqemu  # noqa: E402

END = r"^---\[ end Kernel panic - not syncing: (No working init found|Requested init \S* failed)"
STOP = r"^---\[ end Kernel panic - not syncing: FIPS canister verification failed!"


def check(image, log_path, timeout):
    log_dir = Path(log_path).parent
    off = vqemu.boot(image, cmdline=f"{vqemu.EARLY_CONSOLE} fips=0 panic=0", timeout=timeout,
                     log_path=log_dir / "system.fips.off.log", until=END)
    if off.classification != "matched":
        raise vqemu.BootFailure(off.classification, "fips=0 did not reach the end of start-up", off)
    off.expect(r"fips mode: disabled")
    for pattern in (r"FIPS", r"approved service", r"not certified", r"self-tests for .* passed"):
        off.expect_not(pattern)
    print("  fips=0: no FIPS lines")

    on = vqemu.boot(image, cmdline=f"{vqemu.EARLY_CONSOLE} fips=1 panic=0", timeout=timeout,
                    log_path=log_dir / "system.fips.on.log", until=STOP)
    if on.classification != "matched":
        raise vqemu.BootFailure(on.classification, "fips=1 did not stop at the integrity check", on)
    on.expect(r"fips mode: enabled")
    on.expect(r"alg: drbg_pr_ctr_aes128 \(stdrng\) is registered as an approved service")
    on.expect(r"alg: drbg_nopr_hmac_sha512 \(stdrng\) is registered as an approved service")
    on.expect(r"FIPS\(fips_integrity_check\): canister image not found")
    on.expect_not(r"FIPS canister verification passed!")
    on.expect_not(r"self-tests for .* failed")
    print("  fips=1: approved services announced, the unproven module stops the kernel")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("fips", check, default_timeout=60))
