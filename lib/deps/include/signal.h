/* <signal.h> for the dependency libraries' kernel build: no signals to mask. */
#ifndef _VATOK_DEPS_SIGNAL_H
#define _VATOK_DEPS_SIGNAL_H
typedef unsigned long sigset_t;
#define sigprocmask(how, set, oset) ((void)(how), (void)(set), (void)(oset), 0)
#endif
