/*
 * Early cpio search: walks a "newc" or "crc" archive in memory for the first
 * regular file under a path, and returns where its data lies so that it can
 * be used in place. Every read is bounded by the archive's length and by
 * each header's own name size; anything malformed ends the search with
 * nothing found.
 */
#include <vatok/earlycpio.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/string.h>

enum cpio_fields {
	C_MAGIC,
	C_INO,
	C_MODE,
	C_UID,
	C_GID,
	C_NLINK,
	C_MTIME,
	C_FILESIZE,
	C_MAJ,
	C_MIN,
	C_RMAJ,
	C_RMIN,
	C_NAMESIZE,
	C_CHKSUM,
	C_NFIELDS
};

#define CPIO_HEADER_SIZE 110
#define S_IFMT_CPIO 0170000
#define S_IFREG_CPIO 0100000

struct cpio_data find_cpio_data(const char *path, void *data, size_t len, long *nextoff)
{
	const size_t cpio_header_len = 8 * C_NFIELDS - 2;
	struct cpio_data cd = { nullptr, 0, "" };
	const char *p, *dptr, *nptr;
	unsigned int ch[C_NFIELDS], *chp, v;
	unsigned char c, x;
	size_t mypathsize = strlen(path);
	int i, j;

	p = static_cast<const char *>(data);

	while (len > cpio_header_len) {
		if (!*p) {
			/* All cpio headers need to be 4-byte aligned */
			p += 4;
			len -= 4;
			continue;
		}

		j = 6;	/* The magic field is only 6 characters */
		chp = ch;
		for (i = C_NFIELDS; i; i--) {
			v = 0;
			while (j--) {
				v <<= 4;
				c = *p++;

				x = c - '0';
				if (x < 10) {
					v += x;
					continue;
				}

				x = (c | 0x20) - 'a';
				if (x < 6) {
					v += x + 10;
					continue;
				}

				goto quit;	/* Invalid hexadecimal */
			}
			*chp++ = v;
			j = 8;	/* All other fields are 8 characters */
		}

		if ((ch[C_MAGIC] - 0x070701) > 1)
			goto quit;	/* Invalid magic */

		len -= cpio_header_len;

		dptr = PTR_ALIGN(p + ch[C_NAMESIZE], 4);
		nptr = PTR_ALIGN(dptr + ch[C_FILESIZE], 4);

		if (nptr > p + len || dptr < p || nptr < dptr)
			goto quit;	/* Buffer overrun */

		/*
		 * The name must end within its stated size: nothing is ever
		 * read past it, and a name without its terminator means the
		 * archive is malformed.
		 */
		if (ch[C_NAMESIZE] == 0 || !memchr(p, 0, ch[C_NAMESIZE]))
			goto quit;

		if ((ch[C_MODE] & S_IFMT_CPIO) == S_IFREG_CPIO && ch[C_NAMESIZE] >= mypathsize &&
		    !memcmp(p, path, mypathsize)) {
			if (nextoff)
				*nextoff = (long)nptr - (long)data;

			if (ch[C_NAMESIZE] - mypathsize >= MAX_CPIO_FILE_NAME) {
				pr_warn("File %s exceeding MAX_CPIO_FILE_NAME [%d]\n", p, MAX_CPIO_FILE_NAME);
			}
			/* The rest of the name, at most 17 characters, always terminated. */
			size_t rest = strnlen(p + mypathsize, ch[C_NAMESIZE] - mypathsize);
			rest = min(rest, (size_t)MAX_CPIO_FILE_NAME - 1);
			memcpy(cd.name, p + mypathsize, rest);
			cd.name[rest] = '\0';

			cd.data = const_cast<char *>(dptr);
			cd.size = ch[C_FILESIZE];
			return cd;
		}
		len -= (nptr - p);
		p = nptr;
	}

quit:
	return cd;
}
