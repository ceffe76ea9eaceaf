/*
 * The VGA 8x16 console font: code page 437, 16 bytes a glyph. The glyph
 * rows are generated at build time from the font data that Debian
 * installs (scripts/gen-fontdata says which and how they are checked).
 */
#include <vatok/font.h>
#include <vatok/stddef.h>

#define FONTDATAMAX (256 * 16)

namespace {

/* The header words sit right before the glyphs: the console code reaches them through the data pointer. */
struct font_data_8x16 {
	unsigned int extra[FONT_EXTRA_WORDS];
	unsigned char data[FONTDATAMAX];
};
static_assert(offsetof(struct font_data_8x16, data) == FONT_EXTRA_WORDS * sizeof(unsigned int));

const struct font_data_8x16 fontdata_8x16 = {
	{ 0, 0, FONTDATAMAX, 0 },
	{
#include "fontdata_8x16.inc"
	},
};

} // namespace

const struct font_desc font_vga_8x16 = {
	.idx = VGA8x16_IDX,
	.name = "VGA8x16",
	.width = 8,
	.height = 16,
	.charcount = 256,
	.data = fontdata_8x16.data,
	.pref = 0,
};
