#ifndef _VATOK_START_KERNEL_H
#define _VATOK_START_KERNEL_H

/* The architecture-independent start routine; never returns. */
extern "C" [[noreturn]] void start_kernel(void);

/* The end of start_kernel: what becomes of the boot task. */
[[noreturn]] void arch_call_rest_init(void);
[[noreturn]] void rest_init(void);

/* The body of PID 1; returns only when a user program was started. */
int kernel_init(void *unused);
/* Executes the program as the first user program: 0 or a negative error. */
int run_init_process(const char *init_filename);

/* Architecture hooks that may stay empty. */
void smp_setup_processor_id(void);
void pgtable_cache_init(void);
void thread_stack_cache_init(void);

/* The memory core: page allocator, object allocator, vmalloc. */
void mm_core_init(void);

/* Replaces the calling kernel thread by a user program: 0 or a negative error. */
int kernel_execve(const char *filename, const char *const *argv, const char *const *envp);

#endif
