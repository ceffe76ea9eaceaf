/* Concatenation of null-terminated pointer arrays into a new array. */
#include <vatok/memcat_p.h>
#include <vatok/slab.h>

void **__memcat_p(void **a, void **b)
{
	void **p = a, **newp;
	size_t nr = 0;

	while (*p++)
		nr++;
	p = b;
	while (*p++)
		nr++;

	newp = (void **)kmalloc_array(nr + 1, sizeof(void *), GFP_KERNEL);
	if (!newp)
		return nullptr;

	/* Copy a then b, the terminating null included. */
	size_t i = 0;
	for (p = a; *p; p++)
		newp[i++] = *p;
	for (p = b; *p; p++)
		newp[i++] = *p;
	newp[i] = nullptr;
	return newp;
}
