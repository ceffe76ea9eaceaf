/*
 * Exception tables (relative entries sorted and searched in place) and the
 * build-ID note scan.
 */
#include <vatok/buildid.h>
#include <vatok/errno.h>
#include <vatok/extable.h>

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

} // namespace
