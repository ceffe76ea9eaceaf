/*
 * GNU build-ID notes: the scan of a buffer of ELF notes, the image's own
 * build ID read from its notes section at start-up, and the build ID of an
 * ELF file from its first page. Nothing beyond the buffer (or the page) is
 * ever read; a note that would run past it ends the scan.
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

/* ELF identification and header layouts, as far as the note search needs them. */
#define ELF_PAGE_SIZE 4096
#define EI_CLASS 4
#define ELFCLASS32 1
#define ELFCLASS64 2
#define ET_EXEC 2
#define ET_DYN 3
#define PT_NOTE 4

/*
 * The program headers are read straight after the ELF header: those of a
 * file whose build ID a mapping can give fit in its first page.
 */
struct elf_layout {
	u32 ehdr_size;		/* the program headers start here */
	u32 phdr_size;
	u32 phnum_offset;	/* of e_phnum in the ELF header */
	u32 type_offset;	/* of p_type in a program header */
	u32 offset_offset;	/* of p_offset */
	u32 filesz_offset;	/* of p_filesz */
	bool wide;		/* 64-bit offset and size fields */
};

static const struct elf_layout elf64_layout = { 64, 56, 56, 0, 8, 32, true };
static const struct elf_layout elf32_layout = { 52, 32, 44, 0, 4, 16, false };

static u64 elf_field(const unsigned char *p, bool wide)
{
	u64 v = 0;

	memcpy(&v, p, wide ? 8 : 4);
	return v;
}

int build_id_parse_elf_page(const void *page, unsigned char *build_id, u32 *size)
{
	const unsigned char *base = static_cast<const unsigned char *>(page);
	const struct elf_layout *l;
	u16 type, phnum;
	u32 max_phnum, i;

	if (memcmp(base, "\x7f" "ELF", 4))
		return -EINVAL;
	memcpy(&type, base + 16, sizeof(type));
	if (type != ET_EXEC && type != ET_DYN)
		return -EINVAL;
	if (base[EI_CLASS] == ELFCLASS64)
		l = &elf64_layout;
	else if (base[EI_CLASS] == ELFCLASS32)
		l = &elf32_layout;
	else
		return -EINVAL;

	memcpy(&phnum, base + l->phnum_offset, sizeof(phnum));
	max_phnum = (ELF_PAGE_SIZE - l->ehdr_size) / l->phdr_size;
	if (phnum == 0 || phnum > max_phnum)
		return -EINVAL;

	for (i = 0; i < phnum; i++) {
		const unsigned char *phdr = base + l->ehdr_size + i * l->phdr_size;
		u32 p_type;
		u64 offset, filesz;

		memcpy(&p_type, phdr + l->type_offset, sizeof(p_type));
		if (p_type != PT_NOTE)
			continue;
		offset = elf_field(phdr + l->offset_offset, l->wide);
		filesz = elf_field(phdr + l->filesz_offset, l->wide);
		/* The notes must lie inside the page, without wrapping around. */
		if (offset > ELF_PAGE_SIZE || filesz > ELF_PAGE_SIZE - offset)
			continue;
		if (!parse_build_id_buf(build_id, size, base + offset, (u32)filesz))
			return 0;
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
