/*
 * GNU build-ID notes: the scan of a buffer of ELF notes, and the image's own
 * build ID read from its notes section at start-up. Nothing beyond the
 * buffer is ever read; a note that would run past it ends the scan.
 */
#include <vatok/buildid.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/string.h>

#define NT_GNU_BUILD_ID 3

struct elf_note_header {
	u32 n_namesz;
	u32 n_descsz;
	u32 n_type;
};
static_assert(sizeof(struct elf_note_header) == 12, "Elf32_Nhdr");

unsigned char vmvatok_build_id[BUILD_ID_SIZE_MAX];

#ifdef VATOK_HOST
extern const char __start_notes[] __attribute__((weak));
extern const char __stop_notes[] __attribute__((weak));
#else
extern const char __start_notes[], __stop_notes[];
#endif

static int parse_build_id_buf(unsigned char *build_id, u32 *size, const void *note_start, u32 note_size)
{
	const char *start = static_cast<const char *>(note_start);
	u32 note_offs = 0, new_offs;

	while (note_offs + sizeof(struct elf_note_header) < note_size) {
		struct elf_note_header nhdr;
		u64 name_end, desc_end;

		memcpy(&nhdr, start + note_offs, sizeof(nhdr));
		name_end = note_offs + sizeof(nhdr) + (u64)nhdr.n_namesz;
		desc_end = name_end + ALIGN((u64)nhdr.n_namesz, 4) - nhdr.n_namesz + nhdr.n_descsz;

		/* A name or descriptor past the end of the buffer ends the scan. */
		if (name_end > note_size || desc_end > note_size)
			break;

		if (nhdr.n_type == NT_GNU_BUILD_ID && nhdr.n_namesz == sizeof("GNU") &&
		    !memcmp(start + note_offs + sizeof(nhdr), "GNU", sizeof("GNU")) && nhdr.n_descsz > 0 &&
		    nhdr.n_descsz <= BUILD_ID_SIZE_MAX) {
			const char *desc = start + note_offs + sizeof(nhdr) + ALIGN(sizeof("GNU"), 4);

			memcpy(build_id, desc, nhdr.n_descsz);
			memset(build_id + nhdr.n_descsz, 0, BUILD_ID_SIZE_MAX - nhdr.n_descsz);
			if (size)
				*size = nhdr.n_descsz;
			return 0;
		}
		new_offs = note_offs + sizeof(nhdr) + ALIGN(nhdr.n_namesz, 4) + ALIGN(nhdr.n_descsz, 4);
		if (new_offs <= note_offs)	/* overflow */
			break;
		note_offs = new_offs;
	}

	return -EINVAL;
}

int build_id_parse_buf(const void *buf, unsigned char *build_id, u32 buf_size)
{
	return parse_build_id_buf(build_id, nullptr, buf, buf_size);
}

/* Called once by the start routine; the ID stays zero when the notes hold none. */
void init_vmvatok_build_id(void)
{
	unsigned long start = (unsigned long)__start_notes, stop = (unsigned long)__stop_notes;

	/* The bounds come from the linker: keep the compiler from reasoning about them. */
	asm("" : "+r"(start), "+r"(stop));
	if (stop <= start)
		return;
	build_id_parse_buf((const void *)start, vmvatok_build_id, stop - start);
}
