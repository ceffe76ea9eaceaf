/*
 * Protected-mode part: linked at 0 so that a symbol's value is its offset
 * from the load address. The entry points and the builder's record sit at
 * fixed offsets; the kernel image is appended at _payload, after all of
 * this part's memory (bss included), so moving it never overwrites the
 * code doing the move.
 */
OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(startup_32)

SECTIONS
{
	. = 0;
	.head.text : {
		KEEP(*(.head.text32))
		. = 0x1c0;
		KEEP(*(.head.info))
		. = 0x200;
		KEEP(*(.head.text64))
	}
	.text : { *(.text .text.*) }
	.rodata : { *(.rodata .rodata.*) }
	.data : { *(.data .data.*) }
	.got : { *(.got) *(.got.plt) }
	. = ALIGN(4096);
	.bss (NOLOAD) : { *(.bss .bss.*) *(COMMON) }
	. = ALIGN(4096);
	_payload = .;

	/DISCARD/ : { *(.eh_frame) *(.note*) *(.comment) *(.llvm_addrsig) }
}

ASSERT(startup_32 == 0, "startup_32 must open the protected-mode part")
ASSERT(boot_info == 0x1c0, "boot_info is not at its fixed offset")
ASSERT(startup_64 == 0x200, "startup_64 is not at offset 0x200")
ASSERT(SIZEOF(.got) == 0, "a GOT would hold link-time addresses: keep the code position-independent")
