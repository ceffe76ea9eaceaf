/*
 * Exception tables (relative entries sorted and searched in place) and the
 * build-ID note scan.
 */
#include <vatok/buildid.h>
#include <vatok/errno.h>
#include <vatok/extable.h>
#include <vatok/module.h>

namespace {

/*
 * Fake code addresses, and room for tables beside them: the displacements
 * are 32-bit, so both must lie close together (as in an image).
 */
unsigned char code[4096];
struct exception_table_entry storage[400];

struct triple {
	unsigned long insn, fixup;
	int data;
	bool operator==(const triple &o) const { return insn == o.insn && fixup == o.fixup && data == o.data; }
};

void set(struct exception_table_entry *e, const triple &t)
{
	e->insn = (int)((long)t.insn - (long)&e->insn);
	e->fixup = (int)((long)t.fixup - (long)&e->fixup);
	e->data = t.data;
}

triple get(const struct exception_table_entry *e)
{
	return { ex_to_insn(e), ex_to_fixup(e), e->data };
}

TEST(extable, sorting_keeps_each_entry_meaning_the_same)
{
	for (size_t n : { 0, 1, 2, 7, 64, 301 }) {
		SCOPED_TRACE(n);
		struct exception_table_entry *table = storage;
		std::vector<triple> want;
		std::mt19937 rng((unsigned)n);
		for (size_t i = 0; i < n; i++) {
			/* reverse order for the first half, shuffled for the rest */
			size_t slot = i < n / 2 ? n - 1 - i : rng() % n;
			triple t = { (unsigned long)&code[slot * 13 % 4096] + i % 3, (unsigned long)&code[i % 4096],
				     (int)(i * 7) };
			set(&table[i], t);
			want.push_back(t);
		}
		sort_extable(table, table + n);

		std::vector<triple> got;
		for (size_t i = 0; i < n; i++)
			got.push_back(get(&table[i]));
		for (size_t i = 1; i < n; i++)
			EXPECT_LE(got[i - 1].insn, got[i].insn);
		auto key = [](const triple &a, const triple &b) {
			return std::tie(a.insn, a.fixup, a.data) < std::tie(b.insn, b.fixup, b.data);
		};
		std::sort(got.begin(), got.end(), key);
		std::sort(want.begin(), want.end(), key);
		EXPECT_TRUE(got == want);
	}
}

TEST(extable, search_finds_exact_instructions_only)
{
	struct exception_table_entry *table = storage;
	for (int i = 4; i >= 0; i--)
		set(&table[4 - i], { (unsigned long)&code[i * 100], (unsigned long)&code[i * 100 + 50], i });
	sort_extable(table, table + 5);

	for (int i = 0; i < 5; i++) {
		const struct exception_table_entry *e = search_extable(table, 5,
								       (unsigned long)&code[i * 100]);
		ASSERT_NE(e, nullptr);
		EXPECT_EQ(e->data, i);
		EXPECT_EQ(ex_to_fixup(e), (unsigned long)&code[i * 100 + 50]);
	}
	EXPECT_EQ(search_extable(table, 5, (unsigned long)&code[150]), nullptr);
	EXPECT_EQ(search_extable(table, 5, (unsigned long)&code[401]), nullptr);
	EXPECT_EQ(search_extable(table, 0, (unsigned long)&code[0]), nullptr);
}

/*
 * Trimming a module's start-up entries from both ends; entries of start-up
 * code between ordinary ones stay (the table is cut, not filtered).
 */
TEST(extable, trim_drops_start_up_entries_at_both_ends)
{
	/* code[1000..1999] is the start-up text. */
	struct case_ {
		std::vector<int> insns;
		size_t first, count;	/* what is left */
	} const cases[] = {
		{ { 1000, 1500, 10, 20, 30, 1999 }, 2, 3 },
		{ { 10, 20 }, 0, 2 },
		{ { 1000, 1001 }, 2, 0 },
		{ { 999, 2000 }, 0, 2 },
		{ {}, 0, 0 },
		{ { 10, 1200, 20 }, 0, 3 },
	};
	for (const auto &c : cases) {
		struct exception_table_entry *table = storage;
		for (size_t i = 0; i < c.insns.size(); i++)
			set(&table[i], { (unsigned long)&code[c.insns[i]], (unsigned long)&code[4000], (int)i });
		struct module m = {};
		m.extable = table;
		m.num_exentries = (unsigned int)c.insns.size();
		m.init_text = &code[1000];
		m.init_text_size = 1000;
		trim_init_extable(&m);
		EXPECT_EQ(m.extable, table + c.first);
		EXPECT_EQ(m.num_exentries, c.count);
	}
}

/* One ELF note: header, name padded to 4, descriptor padded to 4. */
std::vector<unsigned char> note(const std::string &name, unsigned type, const std::vector<unsigned char> &desc,
				bool nul = true)
{
	std::vector<unsigned char> out;
	auto put32 = [&](uint32_t v) {
		for (int i = 0; i < 4; i++)
			out.push_back((unsigned char)(v >> (8 * i)));
	};
	size_t namesz = name.size() + (nul ? 1 : 0);
	put32((uint32_t)namesz);
	put32((uint32_t)desc.size());
	put32(type);
	out.insert(out.end(), name.begin(), name.end());
	if (nul)
		out.push_back(0);
	while (out.size() % 4)
		out.push_back(0);
	out.insert(out.end(), desc.begin(), desc.end());
	while (out.size() % 4)
		out.push_back(0);
	return out;
}

std::vector<unsigned char> seq(size_t n, unsigned char from)
{
	std::vector<unsigned char> v(n);
	for (size_t i = 0; i < n; i++)
		v[i] = (unsigned char)(from + i);
	return v;
}

TEST(build_id, note_scan)
{
	unsigned char id[BUILD_ID_SIZE_MAX];

	/* Other notes first; a 21-byte descriptor is skipped; a 20-byte one is taken. */
	std::vector<unsigned char> notes = note("Xen", 3, seq(8, 1));
	auto add = [&](const std::vector<unsigned char> &n) { notes.insert(notes.end(), n.begin(), n.end()); };
	add(note("GNU", 1, seq(16, 1)));
	add(note("GNU", 3, seq(21, 1)));
	add(note("GNU", 3, seq(20, 0x40)));
	ASSERT_EQ(build_id_parse_buf(notes.data(), id, (u32)notes.size()), 0);
	EXPECT_EQ(std::vector<unsigned char>(id, id + 20), seq(20, 0x40));

	/* A 16-byte ID comes back padded with zeros. */
	std::vector<unsigned char> short_id = note("GNU", 3, seq(16, 0x80));
	std::fill(id, id + sizeof(id), 0xff);
	ASSERT_EQ(build_id_parse_buf(short_id.data(), id, (u32)short_id.size()), 0);
	std::vector<unsigned char> want = seq(16, 0x80);
	want.resize(20, 0);
	EXPECT_EQ(std::vector<unsigned char>(id, id + 20), want);

	/* Nothing suitable, and a note whose descriptor runs past the buffer. */
	std::vector<unsigned char> none = note("GNU", 3, seq(21, 1));
	EXPECT_EQ(build_id_parse_buf(none.data(), id, (u32)none.size()), -EINVAL);
	std::vector<unsigned char> cut = note("GNU", 3, seq(20, 1));
	cut.resize(cut.size() - 4);
	std::vector<unsigned char> exact(cut.begin(), cut.end());
	EXPECT_EQ(build_id_parse_buf(exact.data(), id, (u32)exact.size()), -EINVAL);
	/* A huge name size must not wrap the offset around. */
	std::vector<unsigned char> huge = note("GNU", 1, seq(4, 1));
	huge[0] = huge[1] = huge[2] = huge[3] = 0xff;
	add(huge);
	EXPECT_EQ(build_id_parse_buf(huge.data(), id, (u32)huge.size()), -EINVAL);
}

/* An ELF file's first page with one note segment holding notes, laid out for its class. */
std::vector<unsigned char> elf_page(bool wide, uint16_t type, uint16_t phnum, const std::vector<unsigned char> &notes,
				    uint64_t note_offset)
{
	std::vector<unsigned char> page(4096, 0);
	auto put = [&](size_t at, uint64_t v, int bytes) {
		for (int i = 0; i < bytes; i++)
			page[at + i] = (unsigned char)(v >> (8 * i));
	};
	page[0] = 0x7f;
	page[1] = 'E';
	page[2] = 'L';
	page[3] = 'F';
	page[4] = wide ? 2 : 1;
	put(16, type, 2);
	const size_t ehdr = wide ? 64 : 52, phdr = wide ? 56 : 32;
	put(wide ? 56 : 44, phnum, 2);
	for (uint16_t i = 0; i < phnum && ehdr + (i + 1) * phdr <= 4096; i++) {
		size_t at = ehdr + i * phdr;
		/* A loadable segment first, then the notes. */
		put(at, i == 1 ? 4 : 1, 4);
		put(at + (wide ? 8 : 4), i == 1 ? note_offset : 0, wide ? 8 : 4);
		put(at + (wide ? 32 : 16), i == 1 ? notes.size() : 4096, wide ? 8 : 4);
	}
	if (note_offset <= page.size() && notes.size() <= page.size() - note_offset)
		std::copy(notes.begin(), notes.end(), page.begin() + note_offset);
	return page;
}

TEST(build_id, first_page_of_an_elf_file)
{
	std::vector<unsigned char> notes = note("GNU", 1, seq(16, 1));
	std::vector<unsigned char> id_note = note("GNU", 3, seq(20, 0x10));
	notes.insert(notes.end(), id_note.begin(), id_note.end());
	struct case_ {
		const char *what;
		bool wide;
		uint16_t type, phnum;
		uint64_t note_offset;
		int ret;
	} const cases[] = {
		{ "64-bit executable", true, 2, 3, 512, 0 },
		{ "32-bit shared object", false, 3, 2, 300, 0 },
		{ "notes end the page", true, 2, 2, 4096 - 80, 0 },
		{ "notes past the page", true, 2, 2, 4096 - 40, -EINVAL },
		{ "note offset wraps", true, 2, 2, ~0ULL - 10, -EINVAL },
		{ "relocatable object", true, 1, 2, 512, -EINVAL },
		{ "no program headers", true, 2, 0, 512, -EINVAL },
		/* A full page of headers: the notes overlay the ones after the note header. */
		{ "72 headers fit", true, 2, 72, 64 + 2 * 56, 0 },
		{ "73 headers do not", true, 2, 73, 512, -EINVAL },
		{ "126 headers fit", false, 2, 126, 52 + 2 * 32, 0 },
		{ "127 headers do not", false, 2, 127, 512, -EINVAL },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<unsigned char> page = elf_page(c.wide, c.type, c.phnum, notes, c.note_offset);
		unsigned char id[BUILD_ID_SIZE_MAX] = {};
		u32 size = 0;
		EXPECT_EQ(build_id_parse_elf_page(page.data(), id, &size), c.ret);
		if (!c.ret) {
			EXPECT_EQ(size, 20u);
			EXPECT_EQ(std::vector<unsigned char>(id, id + 20), seq(20, 0x10));
		}
	}
	std::vector<unsigned char> page = elf_page(true, 2, 2, notes, 512);
	page[4] = 3;
	unsigned char id[BUILD_ID_SIZE_MAX];
	EXPECT_EQ(build_id_parse_elf_page(page.data(), id, nullptr), -EINVAL) << "unknown class";
	page[4] = 2;
	page[0] = 0x7e;
	EXPECT_EQ(build_id_parse_elf_page(page.data(), id, nullptr), -EINVAL) << "no ELF magic";
}

} // namespace
