/*
 * Kernel threads: created through kthreadd, started by a wake-up, stopped
 * or parked on request; and kthread workers, single threads that run a
 * private queue of work items.
 */
#ifndef _VATOK_KTHREAD_H
#define _VATOK_KTHREAD_H

#include <vatok/completion.h>
#include <vatok/cpumask.h>
#include <vatok/err.h>
#include <vatok/list.h>
#include <vatok/spinlock.h>

struct task_struct;

/* A new thread, created sleeping (wake it to start it), or an error pointer. */
struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node, const char namefmt[],
					   ...) __printf(4, 5);
#define kthread_create(threadfn, data, namefmt, arg...) kthread_create_on_node(threadfn, data, -1, namefmt, ##arg)
struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data, unsigned int cpu,
					  const char *namefmt);

/* Create and start. */
#define kthread_run(threadfn, data, namefmt, ...)                                                  \
	({                                                                                         \
		struct task_struct *__k = kthread_create(threadfn, data, namefmt, ##__VA_ARGS__); \
		if (!IS_ERR(__k))                                                                  \
			wake_up_process(__k);                                                      \
		__k;                                                                               \
	})

void kthread_bind(struct task_struct *k, unsigned int cpu);
void kthread_bind_mask(struct task_struct *k, const struct cpumask *mask);
void kthread_set_per_cpu(struct task_struct *k, int cpu);
bool kthread_is_per_cpu(struct task_struct *k);
int (*kthread_func(struct task_struct *k))(void *);
void *kthread_data(struct task_struct *k);
void get_kthread_comm(char *buf, size_t buf_size, struct task_struct *tsk);

bool kthread_should_stop(void);
bool kthread_should_park(void);
bool __kthread_should_park(struct task_struct *k);
int kthread_park(struct task_struct *k);
void kthread_unpark(struct task_struct *k);
void kthread_parkme(void);
/* Ask the thread to end and wait for it: its exit code (-EINTR if it never ran). */
int kthread_stop(struct task_struct *k);
[[noreturn]] void kthread_exit(long result);
[[noreturn]] void kthread_complete_and_exit(struct completion *comp, long code);

int kthreadd(void *unused);
extern struct task_struct *kthreadd_task;

bool set_kthread_struct(struct task_struct *p);
void free_kthread_struct(struct task_struct *k);

/* Kthread workers. */
#define KTW_FREEZABLE (1 << 0)

struct kthread_work;
typedef void (*kthread_work_func_t)(struct kthread_work *work);

struct kthread_worker {
	unsigned int flags;
	raw_spinlock_t lock;
	struct list_head work_list;
	struct list_head delayed_work_list;
	struct task_struct *task;
	struct kthread_work *current_work;
};

struct kthread_work {
	struct list_head node;
	kthread_work_func_t func;
	struct kthread_worker *worker;
	int canceling;
};

static inline void kthread_init_work(struct kthread_work *work, kthread_work_func_t fn)
{
	INIT_LIST_HEAD(&work->node);
	work->func = fn;
	work->worker = nullptr;
	work->canceling = 0;
}

void __kthread_init_worker(struct kthread_worker *worker, const char *name, struct lock_class_key *key);
#define kthread_init_worker(worker) __kthread_init_worker((worker), #worker, nullptr)
int kthread_worker_fn(void *worker_ptr);
struct kthread_worker *kthread_create_worker(unsigned int flags, const char namefmt[], ...) __printf(2, 3);
struct kthread_worker *kthread_create_worker_on_cpu(int cpu, unsigned int flags, const char namefmt[], ...)
	__printf(3, 4);
bool kthread_queue_work(struct kthread_worker *worker, struct kthread_work *work);
void kthread_flush_work(struct kthread_work *work);
void kthread_flush_worker(struct kthread_worker *worker);
bool kthread_cancel_work_sync(struct kthread_work *work);
void kthread_destroy_worker(struct kthread_worker *worker);

#endif /* _VATOK_KTHREAD_H */
