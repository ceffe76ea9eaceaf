/*
 * File-system services used by library code. The implementations belong
 * to the VFS.
 */
#ifndef _VATOK_FS_H
#define _VATOK_FS_H

#include <vatok/types.h>

/*
 * Copy up to count bytes from from + *ppos (available bytes in all) to to
 * and advance *ppos; 0 at or past the end, -EINVAL for a negative *ppos.
 */
ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from,
				size_t available);

struct path;

/*
 * The path's text, built at the end of buf; an error pointer
 * (-ENAMETOOLONG) when it does not fit. A deleted entry gets " (deleted)".
 */
char *d_path(const struct path *path, char *buf, int buflen);

#endif /* _VATOK_FS_H */
