/*
 * The real-mode trampoline: secondary processors and the firmware restart
 * path begin in 16-bit mode below 1 MiB, in a copy of a blob of code the
 * image carries.
 */
#ifndef _ASM_X86_REALMODE_H
#define _ASM_X86_REALMODE_H

#include <vatok/compiler.h>
#include <vatok/types.h>

/* At the start of the blob; physical addresses and offsets filled by its build and relocation. */
struct real_mode_header {
	u32 text_start;
	u32 ro_end;
	u32 trampoline_start;
	u32 trampoline_header;
	u32 sev_es_trampoline_start;
	u32 trampoline_start64;
	u32 trampoline_pgd;
	u32 wakeup_start;
	u32 wakeup_header;
	u32 machine_real_restart_asm;
	u32 machine_real_restart_seg;
};

struct trampoline_header {
	u64 start;
	u64 efer;
	u32 cr4;
	u32 flags;
};

extern struct real_mode_header *real_mode_header;

extern "C" {
/* The blob and its relocations; absent until processor bring-up supplies the code. */
extern const unsigned char real_mode_blob[];
extern const unsigned char real_mode_blob_end[];
extern const u32 real_mode_relocs[];
}

/* Bytes of low memory the copy of the blob needs: 0 once it has a place. */
size_t real_mode_size_needed(void);
void set_real_mode_mem(phys_addr_t mem);
void reserve_real_mode(void);
/* Weak: images and host programs without the trampoline leave the hook empty. */
extern void init_real_mode(void) __weak;
void real_mode_relocate(unsigned char *dst, size_t size, const u32 *relocs, u32 phys);
void load_trampoline_pgtable(void);

#endif
