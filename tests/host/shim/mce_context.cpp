// Where a machine check hit, as the host tests of the grading set it: the
// real evaluation reads the exception table and the interrupted code.
#include <asm/mce.h>

int mce_host_error_context = IN_KERNEL;
int mce_host_error_context_calls;

int error_context(struct mce *m, struct pt_regs *regs)
{
	(void)regs;
	mce_host_error_context_calls++;
	if ((m->cs & 3) == 3)
		return IN_USER;
	return mce_host_error_context;
}
