/* GNU build-ID notes of ELF files: the image's own, and those in a buffer of notes. */
#ifndef _VATOK_BUILDID_H
#define _VATOK_BUILDID_H

#include <vatok/types.h>

#define BUILD_ID_SIZE_MAX 20

/* 0 and the build ID (zero-padded to 20 bytes) when the notes hold one; -EINVAL otherwise. */
int build_id_parse_buf(const void *buf, unsigned char *build_id, u32 buf_size);

/* The image's build ID (zero until init_vmvatok_build_id, and when there is none). */
extern unsigned char vmvatok_build_id[BUILD_ID_SIZE_MAX];
void init_vmvatok_build_id(void);

#endif
