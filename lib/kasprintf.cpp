/*
 * The allocating printers: format once to measure, allocate, format
 * again. Apart from the printer itself so that code that only prints to
 * buffers does not depend on the allocators.
 */
#include <vatok/bug.h>
#include <vatok/kernel.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

#include "vsprintf_services.h"

char *kvasprintf(gfp_t gfp, const char *fmt, va_list ap)
{
	unsigned int first, second;
	char *p;
	va_list aq;

	va_copy(aq, ap);
	first = vsnprintf(nullptr, 0, fmt, aq);
	va_end(aq);

	if (__kmalloc_node_track_caller)
		p = (char *)__kmalloc_node_track_caller(first + 1, gfp, NUMA_NO_NODE, _RET_IP_);
	else
		p = (char *)kmalloc(first + 1, gfp);
	if (!p)
		return nullptr;

	second = vsnprintf(p, first + 1, fmt, ap);
	WARN(first != second, "different return values (%u and %u) from vsnprintf(\"%s\", ...)", first, second,
	     fmt);
	return p;
}

char *kasprintf(gfp_t gfp, const char *fmt, ...)
{
	va_list ap;
	char *p;

	va_start(ap, fmt);
	p = kvasprintf(gfp, fmt, ap);
	va_end(ap);
	return p;
}

/*
 * A constant format, or one that is only "%s", need not be formatted: the
 * string is shared when it lives in read-only kernel data. Free the result
 * with kfree_const().
 */
const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list ap)
{
	if (!kstrdup_const)
		return kvasprintf(gfp, fmt, ap);
	if (!strchr(fmt, '%'))
		return kstrdup_const(fmt, gfp);
	if (!strcmp(fmt, "%s")) {
		va_list aq;
		const char *s;

		va_copy(aq, ap);
		s = va_arg(aq, const char *);
		va_end(aq);
		return kstrdup_const(s, gfp);
	}
	return kvasprintf(gfp, fmt, ap);
}
