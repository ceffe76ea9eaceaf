/*
 * The table of built-in console fonts: look-up by name and the choice of
 * a default for a screen size. Pure look-ups in constant data.
 */
#include <vatok/font.h>
#include <vatok/kernel.h>
#include <vatok/string.h>

static const struct font_desc *const fonts[] = {
	&font_vga_8x8,
	&font_vga_8x16,
};

const struct font_desc *find_font(const char *name)
{
	for (const struct font_desc *f : fonts)
		if (!strcmp(f->name, name))
			return f;
	return nullptr;
}

static bool font_size_allowed(u32 mask, unsigned int size)
{
	return size >= 1 && size <= 32 && (mask & (1U << (size - 1)));
}

/*
 * Scores each font and keeps the first with the highest score: fonts of
 * at most 8 lines suit screens under 400 lines and taller ones the rest,
 * very large screens lean slightly towards larger glyphs, and the sizes
 * the caller can draw weigh as much as the screen rule.
 */
const struct font_desc *get_default_font(int xres, int yres, u32 font_w, u32 font_h)
{
	const struct font_desc *best = nullptr;
	int best_score = -10000;

	for (const struct font_desc *f : fonts) {
		int score = f->pref;
		unsigned int cells;

		if ((yres < 400) == (f->height <= 8))
			score += 1000;

		cells = ((unsigned int)xres / f->width) * ((unsigned int)yres / f->height);
		if (cells / 1000 > 20)
			score += 20 - (int)(cells / 1000);

		if (font_size_allowed(font_w, f->width) && font_size_allowed(font_h, f->height))
			score += 1000;

		if (score > best_score) {
			best_score = score;
			best = f;
		}
	}
	return best;
}
