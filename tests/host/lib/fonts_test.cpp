/*
 * The built-in fonts: the descriptors and the header words before their
 * glyphs, a few glyphs that show the tables hold the VGA code page 437
 * set at the right offsets, look-up by name, and the default-font rule.
 */
#include <vatok/font.h>
#include <vatok/string.h>

namespace {

const u32 kAll = ~0u;

const unsigned char *glyph(const struct font_desc *f, unsigned int c)
{
	return static_cast<const unsigned char *>(f->data) + c * f->height;
}

bool glyph_is(const struct font_desc *f, unsigned int c, std::initializer_list<unsigned char> rows)
{
	return rows.size() == f->height && !memcmp(glyph(f, c), rows.begin(), rows.size());
}

bool glyph_filled(const struct font_desc *f, unsigned int c, unsigned char value)
{
	for (unsigned int r = 0; r < f->height; r++)
		if (glyph(f, c)[r] != value)
			return false;
	return true;
}

} // namespace

TEST(Fonts, DescriptorsAndHeaderWords)
{
	struct {
		const struct font_desc *f;
		int idx;
		const char *name;
		unsigned int height, size;
	} want[] = {
		{ &font_vga_8x8, VGA8x8_IDX, "VGA8x8", 8, 2048 },
		{ &font_vga_8x16, VGA8x16_IDX, "VGA8x16", 16, 4096 },
	};

	for (const auto &w : want) {
		SCOPED_TRACE(w.name);
		EXPECT_EQ(w.f->idx, w.idx);
		EXPECT_STREQ(w.f->name, w.name);
		EXPECT_EQ(w.f->width, 8u);
		EXPECT_EQ(w.f->height, w.height);
		EXPECT_EQ(w.f->charcount, 256u);
		EXPECT_EQ(w.f->pref, 0);
		EXPECT_EQ(FNTSUM(w.f->data), 0u);
		EXPECT_EQ(FNTCHARCNT(w.f->data), 0u);
		EXPECT_EQ(FNTSIZE(w.f->data), w.size);
		EXPECT_EQ(REFCOUNT(w.f->data), 0u);

		/* Blank, space and no-break space; the full block; the face that 0x01 has always been. */
		EXPECT_TRUE(glyph_filled(w.f, 0x00, 0x00));
		EXPECT_TRUE(glyph_filled(w.f, 0x20, 0x00));
		EXPECT_TRUE(glyph_filled(w.f, 0xff, 0x00));
		EXPECT_TRUE(glyph_filled(w.f, 0xdb, 0xff));
	}

	EXPECT_TRUE(glyph_is(&font_vga_8x8, 'A', { 0x30, 0x78, 0xcc, 0xcc, 0xfc, 0xcc, 0xcc, 0x00 }));
	EXPECT_TRUE(glyph_is(&font_vga_8x8, 0x01, { 0x7e, 0x81, 0xa5, 0x81, 0xbd, 0x99, 0x81, 0x7e }));
	EXPECT_TRUE(glyph_is(&font_vga_8x16, 'A', { 0x00, 0x00, 0x10, 0x38, 0x6c, 0xc6, 0xc6, 0xfe, 0xc6, 0xc6, 0xc6,
						     0xc6, 0x00, 0x00, 0x00, 0x00 }));
	EXPECT_TRUE(glyph_is(&font_vga_8x16, 0x01, { 0x00, 0x00, 0x7e, 0x81, 0xa5, 0x81, 0x81, 0xbd, 0x99, 0x81,
						      0x81, 0x7e, 0x00, 0x00, 0x00, 0x00 }));
}

TEST(Fonts, FindFontMatchesTheExactName)
{
	EXPECT_EQ(find_font("VGA8x16"), &font_vga_8x16);
	EXPECT_EQ(find_font("VGA8x8"), &font_vga_8x8);
	EXPECT_EQ(find_font("vga8x16"), nullptr);
	EXPECT_EQ(find_font("VGA8x1"), nullptr);
	EXPECT_EQ(find_font(""), nullptr);
}

TEST(Fonts, DefaultFontFollowsScreenAndAllowedSizes)
{
	struct {
		int xres, yres;
		u32 font_w, font_h;
		const struct font_desc *want;
	} cases[] = {
		{ 640, 480, kAll, kAll, &font_vga_8x16 },
		{ 640, 200, kAll, kAll, &font_vga_8x8 },
		/* Only height 8 drawable: the size rule ties with the screen rule and the earlier font wins. */
		{ 1024, 768, kAll, 1u << 7, &font_vga_8x8 },
		/* Only height 16 drawable on a small screen: a tie again, the 8x8 font is first. */
		{ 640, 200, kAll, 1u << 15, &font_vga_8x8 },
		/* Nothing drawable: the screen rule alone. */
		{ 1024, 768, 0, 0, &font_vga_8x16 },
		{ 320, 200, 0, 0, &font_vga_8x8 },
		/* A very large screen only lowers both scores. */
		{ 7680, 4320, kAll, kAll, &font_vga_8x16 },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.xres << "x" << c.yres << " w=" << c.font_w << " h=" << c.font_h);
		EXPECT_EQ(get_default_font(c.xres, c.yres, c.font_w, c.font_h), c.want);
	}
}
