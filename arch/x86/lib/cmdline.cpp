/*
 * Early scanning of the boot command line: one pass over at most
 * COMMAND_LINE_SIZE bytes, whether or not a terminator comes first. Every
 * byte up to 0x20 is white space, so tabs and line breaks separate words
 * as blanks do.
 */
#include <asm/cmdline.h>
#include <asm/setup.h>

static inline bool myisspace(unsigned char c)
{
	return c <= ' ';
}

static int __cmdline_find_option_bool(const char *cmdline, int max_cmdline_size, const char *option)
{
	char c;
	int pos = 0, wstart = 0;
	const char *opptr = nullptr;
	enum {
		st_wordstart = 0, /* Start of word/after whitespace */
		st_wordcmp,	  /* Comparing this word */
		st_wordskip,	  /* Miscompare, skip */
	} state = st_wordstart;

	if (!cmdline)
		return -1;

	/* Branch to the next state or return; pos counts bytes consumed, from 1. */
	while (pos < max_cmdline_size) {
		c = *cmdline++;
		pos++;

		switch (state) {
		case st_wordstart:
			if (!c)
				return 0;
			else if (myisspace(c))
				break;

			state = st_wordcmp;
			opptr = option;
			wstart = pos;
			fallthrough;

		case st_wordcmp:
			if (!*opptr) {
				/* The whole option matched: the word must end here. */
				if (!c || myisspace(c))
					return wstart;
			} else if (!c) {
				return 0;
			} else if (c == *opptr++) {
				/* Wait for the next byte of the word. */
				break;
			}
			/* This byte is looked at again as the first one skipped. */
			state = st_wordskip;
			fallthrough;

		case st_wordskip:
			if (!c)
				return 0;
			else if (myisspace(c))
				state = st_wordstart;
			break;
		}
	}

	return 0; /* Buffer overrun */
}

static int __cmdline_find_option(const char *cmdline, int max_cmdline_size, const char *option, char *buffer,
				 int bufsize)
{
	char c;
	int pos = 0, len = -1;
	const char *opptr = nullptr;
	char *bufptr = buffer;
	enum {
		st_wordstart = 0, /* Start of word/after whitespace */
		st_wordcmp,	  /* Comparing this word */
		st_wordskip,	  /* Miscompare, skip */
		st_bufcpy,	  /* Copying this to buffer */
	} state = st_wordstart;

	if (!cmdline)
		return -1;

	while (pos++ < max_cmdline_size) {
		c = *cmdline++;
		if (!c)
			break;

		switch (state) {
		case st_wordstart:
			if (myisspace(c))
				break;

			state = st_wordcmp;
			opptr = option;
			fallthrough;

		case st_wordcmp:
			if ((c == '=') && !*opptr) {
				/* A value starts; a later occurrence overwrites an earlier one. */
				len = 0;
				bufptr = buffer;
				state = st_bufcpy;
				break;
			} else if (c == *opptr++) {
				/* Wait for the next byte of the word. */
				break;
			}
			state = st_wordskip;
			fallthrough;

		case st_wordskip:
			if (myisspace(c))
				state = st_wordstart;
			break;

		case st_bufcpy:
			if (myisspace(c)) {
				state = st_wordstart;
			} else {
				/* Count the whole value, keep what fits with its terminator. */
				if (++len < bufsize)
					*bufptr++ = c;
			}
			break;
		}
	}

	if (bufsize)
		*bufptr = '\0';

	return len;
}

int cmdline_find_option_bool(const char *cmdline, const char *option)
{
	return __cmdline_find_option_bool(cmdline, COMMAND_LINE_SIZE, option);
}

int cmdline_find_option(const char *cmdline, const char *option, char *buffer, int bufsize)
{
	return __cmdline_find_option(cmdline, COMMAND_LINE_SIZE, option, buffer, bufsize);
}
