/* The test loader runs where QEMU's multiboot loader puts it: 1 MiB. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
	. = 0x100000;
	.text : { KEEP(*(.multiboot)) *(.text .text.*) }
	.rodata : { *(.rodata .rodata.*) }
	.data : { *(.data .data.*) }
	.bss : { *(.bss .bss.*) *(COMMON) }
	_end = .;
	/DISCARD/ : { *(.eh_frame) *(.note*) *(.comment) *(.llvm_addrsig) }
}

ASSERT(_end <= 0x200000, "the test loader must end below 2 MiB")
