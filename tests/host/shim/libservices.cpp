/*
 * Host stand-in for the VFS helper the library's piecewise bitmap printing
 * calls. Weak, so that a fuller stand-in elsewhere in the shim takes
 * precedence.
 */
#include <vatok/errno.h>
#include <vatok/fs.h>

#undef memcpy

__attribute__((weak)) ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos,
						      const void *from, size_t available)
{
	loff_t pos = *ppos;

	if (pos < 0)
		return -EINVAL;
	if ((size_t)pos >= available)
		return 0;
	if (count > available - pos)
		count = available - pos;
	::memcpy(to, (const char *)from + pos, count);
	*ppos = pos + count;
	return (ssize_t)count;
}
