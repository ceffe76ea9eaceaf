/*
 * The VGA 8x8 console font: code page 437, 8 bytes a glyph. The glyph
 * rows are generated at build time from the font data that Debian
 * installs (scripts/gen-fontdata says which and how they are checked).
 */
#include <vatok/font.h>
#include <vatok/stddef.h>

#define FONTDATAMAX (256 * 8)

namespace {

/* The header words sit right before the glyphs: the console code reaches them through the data pointer. */
struct font_data_8x8 {
	unsigned int extra[FONT_EXTRA_WORDS];
	unsigned char data[FONTDATAMAX];
};
static_assert(offsetof(struct font_data_8x8, data) == FONT_EXTRA_WORDS * sizeof(unsigned int));

const struct font_data_8x8 fontdata_8x8 = {
	{ 0, 0, FONTDATAMAX, 0 },
	{
#include "fontdata_8x8.inc"
	},
};

} // namespace

const struct font_desc font_vga_8x8 = {
	.idx = VGA8x8_IDX,
	.name = "VGA8x8",
	.width = 8,
	.height = 8,
	.charcount = 256,
	.data = fontdata_8x8.data,
	.pref = 0,
};
