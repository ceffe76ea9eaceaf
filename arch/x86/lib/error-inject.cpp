/*
 * Forcing an instrumented function to return at once: the probe has set
 * the return value; resuming at a lone return instruction goes straight
 * back to the caller.
 */
#include <asm/ptrace.h>

extern "C" void just_return_func(void);

asm(".text\n"
    ".globl just_return_func\n"
    ".type just_return_func, @function\n"
    "just_return_func:\n\t"
    "ret\n"
    ".size just_return_func, .-just_return_func\n");

void override_function_with_return(struct pt_regs *regs)
{
	regs->ip = (unsigned long)&just_return_func;
}
