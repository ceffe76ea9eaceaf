/*
 * Early command-line scanning: whole-word and "name=value" searches over
 * the raw command line, for decisions taken before the option parser
 * runs. At most COMMAND_LINE_SIZE bytes are read, terminated or not.
 */
#include <asm/cmdline.h>
#include <asm/setup.h>

static inline bool myisspace(unsigned char c)
{
	return c <= ' ';
}

int cmdline_find_option_bool(const char *cmdline, const char *option)
{
	const char *opptr = nullptr;
	int pos = 0, wstart = 0;
	unsigned char c;
	enum { st_wordstart, st_wordcmp, st_wordskip } state = st_wordstart;

	if (!cmdline)
		return -1;
	if (!option || !*option)
		return 0;

	while (pos < COMMAND_LINE_SIZE) {
		c = (unsigned char)*cmdline++;
		pos++;

		switch (state) {
		case st_wordstart:
			if (!c)
				return 0;
			if (myisspace(c))
				break;
			state = st_wordcmp;
			opptr = option;
			wstart = pos;
			fallthrough;
		case st_wordcmp:
			if (!*opptr) {
				if (!c || myisspace(c))
					return wstart;
			} else if (!c) {
				return 0;
			} else if (c == (unsigned char)*opptr++) {
				break;
			}
			/* The byte that ended the match may itself end the word. */
			state = st_wordskip;
			fallthrough;
		case st_wordskip:
			if (!c)
				return 0;
			if (myisspace(c))
				state = st_wordstart;
			break;
		}
	}
	return 0;
}

int cmdline_find_option(const char *cmdline, const char *option, char *buffer, int bufsize)
{
	const char *opptr = nullptr;
	char *bufptr = buffer;
	int pos = 0, len = -1;
	unsigned char c;
	enum { st_wordstart, st_wordcmp, st_wordskip, st_bufcpy } state = st_wordstart;

	if (!cmdline)
		return -1;

	while (pos++ < COMMAND_LINE_SIZE) {
		c = (unsigned char)*cmdline++;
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
			if (c == '=' && !*opptr) {
				/* A value: a later occurrence starts the buffer over. */
				len = 0;
				bufptr = buffer;
				state = st_bufcpy;
				break;
			} else if (*opptr && c == (unsigned char)*opptr++) {
				break;
			}
			/* The byte that ended the match may itself end the word. */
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
				if (++len < bufsize)
					*bufptr++ = (char)c;
			}
			break;
		}
	}

	if (bufsize)
		*bufptr = '\0';
	return len;
}
