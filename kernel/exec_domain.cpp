/*
 * The process personality: one 32-bit word per task whose low byte names
 * the personality type (only the native one, 0, exists here) and whose
 * upper bits are flags other code consults. Any value is stored as given.
 */
#include <asm/syscall_wrapper.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>

SYSCALL_DEFINE1(personality, unsigned int, personality)
{
	unsigned int old = current->personality;

	/* All ones only asks. */
	if (personality != 0xffffffff)
		current->personality = personality;
	return (long)(unsigned long)old;
}
