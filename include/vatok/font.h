/*
 * The built-in console fonts and the rule that picks one for a screen,
 * used by the framebuffer console and the EFI early console.
 */
#ifndef _VATOK_FONT_H
#define _VATOK_FONT_H

#include <vatok/types.h>

struct font_desc {
	int idx;
	const char *name;
	unsigned int width, height;
	unsigned int charcount;
	const void *data;
	int pref;
};

#define VGA8x8_IDX 0
#define VGA8x16_IDX 1

extern const struct font_desc font_vga_8x8, font_vga_8x16;

/*
 * Four words stand before each font's glyph data; the console code reads
 * them as checksum, character count, size in bytes and reference count.
 */
#define FONT_EXTRA_WORDS 4
#define FNTSUM(fd) (((const unsigned int *)(fd))[-4])
#define FNTCHARCNT(fd) (((const unsigned int *)(fd))[-3])
#define FNTSIZE(fd) (((const unsigned int *)(fd))[-2])
#define REFCOUNT(fd) (((const unsigned int *)(fd))[-1])

/* The built-in font of exactly this name (case matters), or NULL. */
const struct font_desc *find_font(const char *name);

/*
 * The best built-in font for an xres by yres screen. font_w and font_h are
 * masks of the acceptable glyph widths and heights: bit w-1 for width w.
 * NULL only when no font is built in.
 */
const struct font_desc *get_default_font(int xres, int yres, u32 font_w, u32 font_h);

#endif /* _VATOK_FONT_H */
