/*
 * Host stand-ins for the VFS's path rendering: d_path builds the text at
 * the end of the buffer, mangle_path copies it forward with octal escapes.
 */
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/seq_file.h>
#include <vatok_host/path.h>

char *d_path(const struct path *path, char *buf, int buflen);

#undef memmove
#undef strlen
#undef strchr
#undef snprintf

char *d_path(const struct path *path, char *buf, int buflen)
{
	const char *suffix = path->deleted ? " (deleted)" : "";
	size_t len = ::strlen(path->text) + ::strlen(suffix) + 1;

	if (buflen < 0 || len > (size_t)buflen)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	char *p = buf + buflen - len;
	::snprintf(p, len, "%s%s", path->text, suffix);
	return p;
}

char *mangle_path(char *s, const char *p, const char *esc)
{
	while (s <= p) {
		char c = *p++;

		if (!c)
			return s;
		if (!::strchr(esc, c)) {
			*s++ = c;
		} else if (s + 4 > p) {
			break;
		} else {
			*s++ = '\\';
			*s++ = '0' + ((c & 0300) >> 6);
			*s++ = '0' + ((c & 070) >> 3);
			*s++ = '0' + (c & 07);
		}
	}
	return nullptr;
}
