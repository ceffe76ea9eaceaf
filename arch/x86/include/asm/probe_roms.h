/* The legacy BIOS area: its reservation and the ROMs found in it. */
#ifndef _ASM_X86_PROBE_ROMS_H
#define _ASM_X86_PROBE_ROMS_H

/* Keep the boot memory allocator out of the EBDA and the BIOS area up to 1 MiB. */
void reserve_bios_regions(void);
/* Register the video BIOS, adapter ROMs and system BIOS in the memory resource tree. */
void probe_roms(void);

#endif
