/*
 * Real-mode setup part: linked at 0, so every symbol's value is its offset
 * in the setup segment. The setup header must sit at its fixed offsets. The
 * signature word is the last word of the last setup sector (and there are at
 * least five sectors, since a count of 0 reads as 4), so finding it proves
 * that the loader read every sector.
 */


OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
	. = 0;
	.bstext : { *(.bstext) }
	. = 0x1ef;			/* the sentinel, then the setup header */
	.header : { *(.header) }
	.text : { *(.text .text.*) }
	.rodata : { *(.rodata .rodata.*) }
	.data : { *(.data .data.*) }
	. = MAX(ALIGN(. + 12, 512), 5 * 512) - 12;
	.signature : { *(.signature) }
	. = ALIGN(16);
	__bss_start = .;
	.bss (NOLOAD) : { *(.bss .bss.*) *(COMMON) }
	. = ALIGN(16);
	_end = .;

	/DISCARD/ : { *(.note*) *(.comment) *(.eh_frame) *(.llvm_addrsig) }
}

ASSERT(sentinel == 0x1ef, "sentinel is not just before the setup header")
ASSERT(hdr == 0x1f1, "setup header is not at its fixed offset")
ASSERT(_start == 0x200, "setup header is not at its fixed offset")
ASSERT(start_of_setup == 0x26c, "setup header has the wrong length")
ASSERT(_end <= 0x8000, "setup code and data do not fit below 0x8000")
