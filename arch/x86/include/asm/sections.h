/* Linker-script symbols that delimit the kernel image's sections. */
#ifndef _ASM_X86_SECTIONS_H
#define _ASM_X86_SECTIONS_H

extern "C" {
extern char _text[], _stext[], _etext[], _end[];
extern char __bss_start[], __bss_stop[];
extern char __brk_base[], __brk_limit[];
extern char __start_rodata[], __end_rodata[];
extern char _sdata[], _edata[];
extern char __init_begin[], __init_end[];
extern char __start_bss_decrypted[], __end_bss_decrypted[];
extern char __per_cpu_load[];
}

#endif
