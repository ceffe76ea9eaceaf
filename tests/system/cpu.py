#!/usr/bin/python3
"""Processor identification on processors of both vendors: QEMU models
under TCG (and the host's processor under KVM where the machine has
hardware virtualization) are named with their vendor, family, model and
stepping, the extended-state line reports the enabled components, the
hypervisor line appears only where a known hypervisor announces itself,
and the feature options ("clearcpuid=", "noxsave") take effect. Processors
without a local APIC (by model or option) run on one CPU with the 8259,
SSE taken away leaves x87 as the only extended state, and a processor
without FXSR is refused with a message before the kernel starts."""

import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

CPU0 = r"^smpboot: CPU0: (.*) \(family: 0x([0-9a-f]+), model: 0x([0-9a-f]+), stepping: 0x([0-9a-f]+)\)$"
XSTATE = (r"^x86/fpu: Enabled xstate features 0x([0-9a-f]+), context size is (\d+) bytes, "
          r"using '(standard|compacted)' format\.$")
HYPERVISOR = r"^Hypervisor detected: (.*)$"
UNKNOWN_VENDOR = r"^CPU: vendor_id '(.*)' unknown, using generic init\.$"

# (QEMU processor model, command line, expected lines, lines that must not appear)
CASES = [
    ("Skylake-Client,vendor=GenuineRizaz", "",
     [r"^smpboot: CPU0: Rizaz Intel Core Processor \(Skylake\) \(family: 0x6, model: 0x5e, stepping: 0x\w+\)$",
      XSTATE],
     [UNKNOWN_VENDOR, HYPERVISOR, r"AMD Zen1 DIV0"]),
    ("EPYC", "",
     [r"^smpboot: CPU0: AMD EPYC Processor \(family: 0x17, model: 0x1, stepping: 0x\w+\)$",
      r"^AMD Zen1 DIV0 bug detected\. Disable SMT for full protection\.$", XSTATE],
     [UNKNOWN_VENDOR, HYPERVISOR]),
    ("Skylake-Client", "",
     [r"^CPU: vendor_id 'GenuineIntel' unknown, using generic init\.$", r"^CPU: Your system may be unstable\.$",
      r"^smpboot: CPU0: GenuineIntel Intel Core Processor \(Skylake\) \(family: 0x6, model: 0x5e, ", XSTATE],
     [HYPERVISOR]),
    ("qemu64", "",
     [r"^smpboot: CPU0: AMD QEMU Virtual CPU version [^ ]+ \(family: 0xf, model: 0x6b, stepping: 0x1\)$"],
     [UNKNOWN_VENDOR, HYPERVISOR]),
    ("max", "clearcpuid=pcid,801,ibrs,zzz noxsave",
     [r"^Clearing CPUID bits: pcid ibrs \(unknown: zzz\)$", r"^x86/fpu: x87 FPU will use FXSAVE$",
      r"^CPU: 0 PID: 1 Comm: swapper/0 Tainted: "],
     [XSTATE, r"Supporting XSAVE feature"]),
    ("max", "", [CPU0, XSTATE], [UNKNOWN_VENDOR, r"^Clearing CPUID bits"]),
]


# Boots without a local APIC: one CPU on the 8259. (model, command line, processors)
# A model without the APIC bit boots on one processor: with more, QEMU still
# attaches a local APIC that the firmware, reading CPUID, leaves with LINT0
# masked, so the 8259 could never interrupt and no timer would tick (a
# machine no real board builds).
NO_LAPIC = [("max,-apic", "", 1), ("max", "nolapic", 2), ("max", "clearcpuid=apic", 2)]
NO_LAPIC_LINES = [r"^APIC: Keep in PIC mode\(8259\)$", r"^smpboot: SMP disabled$", r"^smp: Brought up 1 node, 1 CPU$"]
# SSE taken away from a processor with AVX: XSAVE keeps x87 alone.
NO_SSE_XSTATE = r"^x86/fpu: Enabled xstate features 0x1, context size is 576 bytes, using 'standard' format\.$"
BASELINE_MESSAGE = "This kernel needs a processor with FPU, PSE, MSR, PAE, CX8, CMOV and FXSR."


def check_xstate(result):
    """The context size of the 'standard' format is the end of the highest component."""
    m = re.search(XSTATE, result.log, re.MULTILINE)
    if m is None:
        return
    features, size, form = int(m.group(1), 16), int(m.group(2)), m.group(3)
    if features & 3 != 3:
        raise vqemu.BootFailure("failed", f"x87 and SSE missing from 0x{features:x}", result)
    offsets = {int(i): (int(o), int(s)) for i, o, s in
               re.findall(r"^x86/fpu: xstate_offset\[(\d+)\]: +(\d+), xstate_sizes\[\d+\]: +(\d+)$",
                          result.log, re.MULTILINE)}
    expected = {i for i in range(2, 19) if features & (1 << i)}
    if set(offsets) != expected:
        raise vqemu.BootFailure("failed", f"offset lines {sorted(offsets)} for features 0x{features:x}", result)
    end = max((o + s for o, s in offsets.values()), default=576)
    if form == "standard" and size != end:
        raise vqemu.BootFailure("failed", f"context size {size}, components end at {end}", result)


def boot_case(image, log_path, timeout, cpu, cmdline, accel, smp=1, until=r"^---\[ end Kernel panic"):
    line = f"{vqemu.EARLY_CONSOLE} {cmdline} panic=0".strip()
    # The boot ends in the panic that finds no program to run; that is where the taint shows.
    return vqemu.boot(image, cmdline=line, timeout=timeout, log_path=log_path, accel=accel, cpu=cpu,
                      smp=smp, until=until)


def check_models_without_pieces(image, log_dir, timeout):
    for index, (cpu, cmdline, smp) in enumerate(NO_LAPIC):
        result = boot_case(image, log_dir / f"system.cpu.nolapic.{index}.log", timeout, cpu, cmdline, "tcg", smp=smp)
        for pattern in NO_LAPIC_LINES:
            result.expect(pattern)
        result.expect(r"^Kernel panic - not syncing: No working init found\.")
        print(f"  tcg -smp {smp} -cpu {cpu} {cmdline}: one CPU on the 8259")
    result = boot_case(image, log_dir / "system.cpu.nosse.log", timeout, "max", "clearcpuid=sse", "tcg")
    result.expect(NO_SSE_XSTATE)
    result.expect(r"^Kernel panic - not syncing: No working init found\.")
    print("  tcg -cpu max clearcpuid=sse: x87 only")
    result = boot_case(image, log_dir / "system.cpu.nofxsr.log", timeout, "qemu64,-fxsr", "", "tcg",
                       until=re.escape(BASELINE_MESSAGE))
    if result.classification != "matched":
        raise vqemu.BootFailure("failed", "-cpu qemu64,-fxsr: not refused with the baseline message", result)
    result.expect_not(r"Vatok version")
    print("  tcg -cpu qemu64,-fxsr: refused")
    # The boot-time register dump: the PIC, then every CPU's local APIC with show_lapic=all.
    result = boot_case(image, log_dir / "system.cpu.dump.log", timeout, "max", "apic=debug loglevel=8 show_lapic=all",
                       "tcg", smp=2)
    result.expect(r"^printing PIC contents$")
    result.expect(r"^\.\.\. PIC ELCR: [0-9a-f]{4}$")
    for cpu in (0, 1):
        result.expect(rf"^printing local APIC contents on CPU#{cpu}/\d+:$")
    result.expect(r"^\.\.\. APIC TDCR: [0-9a-f]{8}$")
    print("  tcg -smp 2 apic=debug show_lapic=all: both local APICs dumped")


def check(image, log_path, timeout):
    log_dir = Path(log_path).parent
    for index, (cpu, cmdline, expected, forbidden) in enumerate(CASES):
        result = boot_case(image, log_dir / f"system.cpu.{index}.log", timeout, cpu, cmdline, "tcg")
        for pattern in expected:
            result.expect(pattern)
        for pattern in forbidden:
            result.expect_not(pattern)
        check_xstate(result)
        m = re.search(CPU0, result.log, re.MULTILINE)
        print(f"  tcg -cpu {cpu} {cmdline}: ok ({m.group(0) if m else 'no CPU0 line'})")

    check_models_without_pieces(image, log_dir, timeout)

    accel, reason = vqemu.accel_choice()
    if accel != "kvm":
        print(f"  kvm -cpu host: skipped ({reason})")
        return
    result = boot_case(image, log_dir / "system.cpu.kvm.log", timeout, None, "", "kvm")
    result.expect(r"^Hypervisor detected: KVM$")
    result.expect(CPU0)
    result.expect(XSTATE)
    check_xstate(result)
    result = boot_case(image, log_dir / "system.cpu.kvm-nopv.log", timeout, None, "nopv", "kvm")
    result.expect(CPU0)
    result.expect_not(HYPERVISOR)
    print("  kvm -cpu host: ok")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("cpu", check, default_timeout=60))
