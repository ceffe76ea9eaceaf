/* A user test program: one flat image at the fixed load address. */
OUTPUT_FORMAT("elf64-x86-64")
ENTRY(_start)

SECTIONS
{
	. = 0x400000;
	.text : { *(.text.start) *(.text .text.*) }
	.rodata : { *(.rodata .rodata.*) }
	.data : { *(.data .data.*) }
	.bss : { *(.bss .bss.*) *(COMMON) }
	_end = .;
	/DISCARD/ : { *(.comment) *(.eh_frame) *(.note.*) }
}

/* The fixture maps eight pages for the image, its data and its zeroed data. */
ASSERT(_end - 0x400000 <= 0x8000, "user test program larger than its eight pages")
