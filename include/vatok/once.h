/*
 * Run once: DO_ONCE(func, args...) calls func(args...) the first time any
 * caller reaches the site and never again. Each site owns a static key that
 * starts true and a done flag. Callers race into __do_once_start(), which
 * hands the lock to the first one only; __do_once_done() marks the site
 * done and has the key switched off later from process context, after
 * which the site costs one test of the key.
 */
#ifndef _VATOK_ONCE_H
#define _VATOK_ONCE_H

#include <vatok/jump_label.h>
#include <vatok/types.h>

struct module;

/* True with the global once lock held (interrupts saved in *flags) when done is still false. */
bool __do_once_start(bool *done, unsigned long *flags);
/* Sets done, releases the lock and queues the switch-off of once_key (GFP_ATOMIC). */
void __do_once_done(bool *done, struct static_key_true *once_key, unsigned long *flags, struct module *mod);
/* The same under a mutex, for one-time functions that may sleep. */
bool __do_once_sleepable_start(bool *done);
void __do_once_sleepable_done(bool *done, struct static_key_true *once_key, struct module *mod);

/* The module a site belongs to: built-in code owns none. */
#define ___ONCE_MODULE ((struct module *)nullptr)

#define DO_ONCE(func, ...)                                                               \
	({                                                                               \
		bool ___ret = false;                                                     \
		static bool __section(".data.once") ___done = false;                     \
		static DEFINE_STATIC_KEY_TRUE(___once_key);                              \
		if (static_branch_unlikely(&___once_key)) {                              \
			unsigned long ___flags;                                          \
			___ret = __do_once_start(&___done, &___flags);                   \
			if (unlikely(___ret)) {                                          \
				func(__VA_ARGS__);                                       \
				__do_once_done(&___done, &___once_key, &___flags, ___ONCE_MODULE); \
			}                                                                \
		}                                                                        \
		___ret;                                                                  \
	})

#define DO_ONCE_SLEEPABLE(func, ...)                                                     \
	({                                                                               \
		bool ___ret = false;                                                     \
		static bool __section(".data.once") ___done = false;                     \
		static DEFINE_STATIC_KEY_TRUE(___once_key);                              \
		if (static_branch_unlikely(&___once_key)) {                              \
			___ret = __do_once_sleepable_start(&___done);                    \
			if (unlikely(___ret)) {                                          \
				func(__VA_ARGS__);                                       \
				__do_once_sleepable_done(&___done, &___once_key, ___ONCE_MODULE); \
			}                                                                \
		}                                                                        \
		___ret;                                                                  \
	})

#endif /* _VATOK_ONCE_H */
