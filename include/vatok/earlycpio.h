/* Finding a file in an uncompressed cpio archive in memory, before any file system exists. */
#ifndef _VATOK_EARLYCPIO_H
#define _VATOK_EARLYCPIO_H

#include <vatok/types.h>

#define MAX_CPIO_FILE_NAME 18

struct cpio_data {
	void *data;			/* the file's data in the archive, or NULL */
	size_t size;
	char name[MAX_CPIO_FILE_NAME];	/* the name after the searched path, cut to 17 */
};

/*
 * The first regular file whose name begins with path. *nextoff (when given)
 * receives the offset of the header after it, to continue a search.
 */
struct cpio_data find_cpio_data(const char *path, void *data, size_t len, long *nextoff);

#endif
