/* Host stand-in for the allocators' object description used in reports. */
#include <vatok/printk.h>
#include <vatok/slab.h>

void mem_dump_obj(void *object)
{
	printk(KERN_INFO "host object %p\n", object);
}
