/* GNU build-ID notes of ELF files: the image's own, and those in a buffer of notes. */
#ifndef _VATOK_BUILDID_H
#define _VATOK_BUILDID_H

#include <vatok/types.h>

#define BUILD_ID_SIZE_MAX 20

/* 0 and the build ID (zero-padded to 20 bytes) when the notes hold one; -EINVAL otherwise. */
int build_id_parse_buf(const void *buf, unsigned char *build_id, u32 buf_size);

/*
 * 0 and the build ID of the ELF file whose first page (4096 bytes) is at
 * page, with its size in *size when size is not NULL: the first GNU
 * build-ID note of its note segments that lie inside the page. -EINVAL for
 * anything else. The search of a process's mapping (build_id_parse) hands
 * it the file's first page from the page cache.
 */
int build_id_parse_elf_page(const void *page, unsigned char *build_id, u32 *size);

/* The image's build ID (zero until init_vmvatok_build_id, and when there is none). */
extern unsigned char vmvatok_build_id[BUILD_ID_SIZE_MAX];
void init_vmvatok_build_id(void);

#endif
