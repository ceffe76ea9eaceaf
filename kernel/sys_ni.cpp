/*
 * Fallbacks of system calls whose feature is not part of the build: each
 * answers -ENOSYS, and a real body defined elsewhere replaces it at link
 * time. The calls of the 64-bit table get theirs with the table itself;
 * these are the entry points of other ABIs and machines, which no table
 * here reaches.
 */
#include <asm/syscall_wrapper.h>
#include <vatok/compiler.h>
#include <vatok/errno.h>

extern "C" long sys_ni_syscall(void)
{
	return -ENOSYS;
}

/* 32-bit time variants. */
COND_SYSCALL(io_getevents_time32)
COND_SYSCALL(io_pgetevents_time32)
COND_SYSCALL(timerfd_settime32)
COND_SYSCALL(timerfd_gettime32)
COND_SYSCALL(futex_time32)
COND_SYSCALL(mq_timedsend_time32)
COND_SYSCALL(mq_timedreceive_time32)
COND_SYSCALL(semtimedop_time32)
COND_SYSCALL(recvmmsg_time32)
COND_SYSCALL(time32)
COND_SYSCALL(stime32)
COND_SYSCALL(utime32)
COND_SYSCALL(adjtimex_time32)
COND_SYSCALL(sched_rr_get_interval_time32)
COND_SYSCALL(nanosleep_time32)
COND_SYSCALL(rt_sigtimedwait_time32)
COND_SYSCALL(timer_settime32)
COND_SYSCALL(timer_gettime32)
COND_SYSCALL(clock_settime32)
COND_SYSCALL(clock_gettime32)
COND_SYSCALL(clock_getres_time32)
COND_SYSCALL(clock_nanosleep_time32)
COND_SYSCALL(utimes_time32)
COND_SYSCALL(futimesat_time32)
COND_SYSCALL(pselect6_time32)
COND_SYSCALL(ppoll_time32)
COND_SYSCALL(utimensat_time32)
COND_SYSCALL(clock_adjtime32)

/* Old IPC entry points. */
COND_SYSCALL(ipc)
COND_SYSCALL(old_msgctl)
COND_SYSCALL(old_semctl)
COND_SYSCALL(old_shmctl)

/* 16-bit identity calls. */
COND_SYSCALL(chown16)
COND_SYSCALL(fchown16)
COND_SYSCALL(lchown16)
COND_SYSCALL(getuid16)
COND_SYSCALL(geteuid16)
COND_SYSCALL(getgid16)
COND_SYSCALL(getegid16)
COND_SYSCALL(getgroups16)
COND_SYSCALL(setgroups16)
COND_SYSCALL(getresuid16)
COND_SYSCALL(getresgid16)
COND_SYSCALL(setuid16)
COND_SYSCALL(setgid16)
COND_SYSCALL(setreuid16)
COND_SYSCALL(setregid16)
COND_SYSCALL(setresuid16)
COND_SYSCALL(setresgid16)
COND_SYSCALL(setfsuid16)
COND_SYSCALL(setfsgid16)

/* Other machines' calls. */
COND_SYSCALL(pciconfig_read)
COND_SYSCALL(pciconfig_write)
COND_SYSCALL(pciconfig_iobase)
COND_SYSCALL(vm86old)
COND_SYSCALL(vm86)
COND_SYSCALL(s390_pci_mmio_read)
COND_SYSCALL(s390_pci_mmio_write)
COND_SYSCALL(s390_ipc)
COND_SYSCALL(rtas)
COND_SYSCALL(spu_run)
COND_SYSCALL(spu_create)
COND_SYSCALL(subpage_prot)
