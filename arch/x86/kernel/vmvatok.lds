/*
 * Layout of the kernel image: linked at the kernel text map's virtual
 * addresses, loaded at physical 16 MiB (the loader may move it by any
 * multiple of 2 MiB). The first byte is startup_64.
 */
OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(phys_startup_64)

__START_KERNEL_map = 0xffffffff80000000;
LOAD_OFFSET = __START_KERNEL_map;

PHDRS {
	text PT_LOAD FLAGS(5);
	data PT_LOAD FLAGS(6);
}

SECTIONS
{
	. = 0xffffffff81000000;
	phys_startup_64 = startup_64 - LOAD_OFFSET;

	_text = .;
	.text : AT(ADDR(.text) - LOAD_OFFSET) {
		_stext = .;
		KEEP(*(.head.text))
		*(.text.hot .text.hot.*)
		. = ALIGN(16);
		__entry_text_start = .;
		*(.entry.text)
		__entry_text_end = .;
		. = ALIGN(8);
		__lock_text_start = .;
		*(.spinlock.text)
		__lock_text_end = .;
		. = ALIGN(16);
		__sched_text_start = .;
		*(.sched.text)
		__sched_text_end = .;
		__cpuidle_text_start = .;
		*(.cpuidle.text)
		__cpuidle_text_end = .;
		/* The thunk area, which code inspecting kernel text treats as thunks. */
		. = ALIGN(64);
		__indirect_thunk_start = .;
		KEEP(*(.text..__x86.indirect_thunk))
		KEEP(*(.text..__x86.return_thunk))
		__indirect_thunk_end = .;
		*(.text .text.*)
		*(.init.text .init.text.*)
		*(.altinstr_replacement)
		/*
		 * The alias pair: the second half sits at the first with bits
		 * 2, 8, 14 and 20 set, so the first needs those bits clear.
		 */
		. = ALIGN(0x8000);
		. = (. & (1 << 20)) ? ALIGN(1 << 21) : .;
		__srso_alias_start = .;
		KEEP(*(.rethunk_alias_untrain))
		. = __srso_alias_start + 0x104104;
		KEEP(*(.rethunk_alias_safe))
		_etext = .;
	} :text

	. = ALIGN(4096);
	.rodata : AT(ADDR(.rodata) - LOAD_OFFSET) {
		__start_rodata = .;
		*(.rodata .rodata.*)
		. = ALIGN(8);
		__start___bug_table = .;
		KEEP(*(__bug_table))
		__stop___bug_table = .;
		. = ALIGN(8);
		__start___ex_table = .;
		KEEP(*(__ex_table))
		__stop___ex_table = .;
		. = ALIGN(8);
		__start_kcfi_traps = .;
		KEEP(*(.kcfi_traps))
		__stop_kcfi_traps = .;
		. = ALIGN(8);
		__start_ktest_suites = .;
		KEEP(*(.ktest_suites))
		__stop_ktest_suites = .;
		/* The scheduling classes back to back, highest first. */
		. = ALIGN(32);
		__sched_class_highest = .;
		KEEP(*(__stop_sched_class))
		KEEP(*(__dl_sched_class))
		KEEP(*(__rt_sched_class))
		KEEP(*(__fair_sched_class))
		KEEP(*(__idle_sched_class))
		__sched_class_lowest = .;
		. = ALIGN(8);
		__start_error_injection_whitelist = .;
		KEEP(*(_error_injection_whitelist))
		__stop_error_injection_whitelist = .;
		. = ALIGN(8);
		__alt_instructions = .;
		KEEP(*(.altinstructions))
		__alt_instructions_end = .;
		. = ALIGN(8);
		__parainstructions = .;
		KEEP(*(.parainstructions))
		__parainstructions_end = .;
		. = ALIGN(8);
		__retpoline_sites = .;
		KEEP(*(.retpoline_sites))
		__retpoline_sites_end = .;
		. = ALIGN(8);
		__return_sites = .;
		KEEP(*(.return_sites))
		__return_sites_end = .;
		. = ALIGN(8);
		__smp_locks = .;
		KEEP(*(.smp_locks))
		__smp_locks_end = .;
		. = ALIGN(8);
		__x86_cpu_dev_start = .;
		KEEP(*(.x86_cpu_dev.init))
		__x86_cpu_dev_end = .;
		. = ALIGN(8);
		__start___param = .;
		KEEP(*(__param))
		__stop___param = .;
		*(.init.rodata .init.rodata.*)
		__end_rodata = .;
	} :data

	/* ELF notes, the build ID among them, readable at run time. */
	.notes : AT(ADDR(.notes) - LOAD_OFFSET) {
		__start_notes = .;
		KEEP(*(.note.*))
		__stop_notes = .;
	} :data

	. = ALIGN(4096);
	.data : AT(ADDR(.data) - LOAD_OFFSET) {
		_sdata = .;
		*(.data..page_aligned)
		. = ALIGN(16384);
		*(.data..init_task)
		/* Sections named .data..<kind> have rules of their own. */
		*(.data .data.[!.]*)
		*(.data..ro_after_init)
		*(.data..read_mostly)
		*(.init.data .init.data.*)
		/* The security modules' records, the early ones apart. */
		. = ALIGN(8);
		__start_lsm_info = .;
		KEEP(*(.lsm_info.init))
		__end_lsm_info = .;
		__start_early_lsm_info = .;
		KEEP(*(.early_lsm_info.init))
		__end_early_lsm_info = .;
		/* Boot options and the initcall tables, in running order. */
		. = ALIGN(8);
		__setup_start = .;
		KEEP(*(.init.setup))
		__setup_end = .;
		__initcall_start = .;
		KEEP(*(.initcallearly.init))
		__initcall0_start = .;
		KEEP(*(.initcall0.init)) KEEP(*(.initcall0s.init))
		__initcall1_start = .;
		KEEP(*(.initcall1.init)) KEEP(*(.initcall1s.init))
		__initcall2_start = .;
		KEEP(*(.initcall2.init)) KEEP(*(.initcall2s.init))
		__initcall3_start = .;
		KEEP(*(.initcall3.init)) KEEP(*(.initcall3s.init))
		__initcall4_start = .;
		KEEP(*(.initcall4.init)) KEEP(*(.initcall4s.init))
		__initcall5_start = .;
		KEEP(*(.initcall5.init)) KEEP(*(.initcall5s.init))
		KEEP(*(.initcallrootfs.init))
		__initcall6_start = .;
		KEEP(*(.initcall6.init)) KEEP(*(.initcall6s.init))
		__initcall7_start = .;
		KEEP(*(.initcall7.init)) KEEP(*(.initcall7s.init))
		__initcall_end = .;
		__con_initcall_start = .;
		KEEP(*(.initcall_con.init))
		__con_initcall_end = .;
		. = ALIGN(4096);
		__per_cpu_load = .;
		__per_cpu_start = .;
		/* The entry code reaches this block at a fixed offset from the GS base. */
		*(.data..percpu..hot)
		*(.data..percpu .data..percpu.*)
		. = ALIGN(4096);
		__per_cpu_end = .;
		_edata = .;
	} :data

	__init_begin = .;
	__init_end = .;
	__start_bss_decrypted = .;
	__end_bss_decrypted = .;

	. = ALIGN(4096);
	.bss (NOLOAD) : AT(ADDR(.bss) - LOAD_OFFSET) {
		__bss_start = .;
		*(.bss..page_aligned)
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(4096);
		__bss_stop = .;
	} :data

	.brk (NOLOAD) : AT(ADDR(.brk) - LOAD_OFFSET) {
		__brk_base = .;
		. += 64 * 1024;
		*(.brk_reservation)
		__brk_limit = .;
	} :data

	. = ALIGN(4096);
	_end = .;

	/DISCARD/ : {
		*(.eh_frame) *(.eh_frame_hdr) *(.comment)
		*(.gnu.hash) *(.dynsym) *(.dynstr) *(.dynamic) *(.interp)
	}
}

/* This CPU's task-state stack slots as offsets from its GS base, for the system-call entry. */
__tss_sp0_gs = cpu_tss_rw + 4 - __per_cpu_start;
__tss_sp2_gs = cpu_tss_rw + 20 - __per_cpu_start;

ASSERT(_end - _text <= 512 * 1024 * 1024, "kernel image bigger than the text map")

/* The return thunks and their untraining sequences, placed as the mitigations need them. */
ASSERT(ABSOLUTE(retbleed_return_thunk) % 64 == 0, "retbleed_return_thunk not 64-byte aligned")
ASSERT(retbleed_untrain_ret == retbleed_return_thunk - 1, "retbleed_untrain_ret not one byte before its thunk")
ASSERT(ABSOLUTE(srso_safe_ret) % 64 == 0, "srso_safe_ret not 64-byte aligned")
ASSERT(srso_untrain_ret == srso_safe_ret - 2, "srso_untrain_ret not two bytes before srso_safe_ret")
ASSERT((ABSOLUTE(srso_alias_untrain_ret) ^ ABSOLUTE(srso_alias_safe_ret)) == ((1 << 2) | (1 << 8) | (1 << 14) | (1 << 20)),
       "SRSO alias pair does not differ in exactly bits 2, 8, 14 and 20")
ASSERT(__x86_return_thunk + 2 == __indirect_thunk_end, "__x86_return_thunk not last in the thunk area")
ASSERT(__x86_indirect_thunk_r15 == __x86_indirect_thunk_array + 15 * 32, "register thunks not in 32-byte slots")
