/*
 * The fair class: queueing and picking entities on the timeline by
 * virtual run time, charging the running entity, the buddies, wake-up
 * and tick preemption, yield, fork placement and weight changes. Tasks
 * sit on their CPU's root queue: there are no group queues below it in
 * this build. Everything runs under the run-queue lock.
 */
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/init.h>
#include <vatok/jiffies.h>
#include <vatok/kernel.h>
#include <vatok/panic.h>
#include <vatok/slab.h>
#include <vatok/topology.h>
#include <vatok/sched/task.h>

#include "sched.h"

#define for_each_sched_entity(se) for (; se; se = se->parent)

void init_cfs_rq(struct cfs_rq *cfs_rq)
{
	cfs_rq->tasks_timeline = RB_ROOT_CACHED;
	cfs_rq->min_vruntime = (u64)(-(1LL << 20));
}

/* Charge the running entity for the time since it was last charged. */
static void update_curr(struct cfs_rq *cfs_rq)
{
	struct sched_entity *curr = cfs_rq->curr;
	u64 now = rq_clock_task(rq_of(cfs_rq));
	s64 delta_exec;

	if (unlikely(!curr))
		return;
	delta_exec = (s64)(now - curr->exec_start);
	if (unlikely(delta_exec <= 0))
		return;

	curr->exec_start = now;
	curr->sum_exec_runtime += (u64)delta_exec;
	cfs_rq->exec_clock += (u64)delta_exec;
	curr->vruntime += calc_delta_fair((u64)delta_exec, curr);
	update_min_vruntime(cfs_rq);
}

static void update_curr_fair(struct rq *rq)
{
	update_curr(cfs_rq_of(&rq->curr->se));
}

static void account_entity_enqueue(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	update_load_add(&cfs_rq->load, se->load.weight);
	if (entity_is_task(se))
		list_add(&se->group_node, &rq_of(cfs_rq)->cfs_tasks);
	cfs_rq->nr_running++;
	if (se_is_idle(se))
		cfs_rq->idle_nr_running++;
}

static void account_entity_dequeue(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	update_load_sub(&cfs_rq->load, se->load.weight);
	if (entity_is_task(se))
		list_del_init(&se->group_node);
	cfs_rq->nr_running--;
	if (se_is_idle(se))
		cfs_rq->idle_nr_running--;
}

static void enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	bool renorm = !(flags & ENQUEUE_WAKEUP) || (flags & ENQUEUE_MIGRATED);
	bool curr = cfs_rq->curr == se;

	if (renorm && curr)
		se->vruntime += cfs_rq->min_vruntime;
	update_curr(cfs_rq);
	if (renorm && !curr)
		se->vruntime += cfs_rq->min_vruntime;

	account_entity_enqueue(cfs_rq, se);

	if (flags & ENQUEUE_WAKEUP)
		place_entity(cfs_rq, se, 0);
	if (flags & ENQUEUE_MIGRATED)
		se->exec_start = 0;

	if (!curr)
		__enqueue_entity(cfs_rq, se);
	se->on_rq = 1;
}

static void __clear_buddies_last(struct sched_entity *se)
{
	for_each_sched_entity(se) {
		struct cfs_rq *cfs_rq = cfs_rq_of(se);

		if (cfs_rq->last != se)
			break;
		cfs_rq->last = nullptr;
	}
}

static void __clear_buddies_next(struct sched_entity *se)
{
	for_each_sched_entity(se) {
		struct cfs_rq *cfs_rq = cfs_rq_of(se);

		if (cfs_rq->next != se)
			break;
		cfs_rq->next = nullptr;
	}
}

static void __clear_buddies_skip(struct sched_entity *se)
{
	for_each_sched_entity(se) {
		struct cfs_rq *cfs_rq = cfs_rq_of(se);

		if (cfs_rq->skip != se)
			break;
		cfs_rq->skip = nullptr;
	}
}

static void clear_buddies(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	if (cfs_rq->last == se)
		__clear_buddies_last(se);
	if (cfs_rq->next == se)
		__clear_buddies_next(se);
	if (cfs_rq->skip == se)
		__clear_buddies_skip(se);
}

static void set_last_buddy(struct sched_entity *se)
{
	for_each_sched_entity(se) {
		if (WARN_ONCE(!se->on_rq, "!se->on_rq"))
			return;
		if (se_is_idle(se))
			return;
		cfs_rq_of(se)->last = se;
	}
}

static void set_next_buddy(struct sched_entity *se)
{
	for_each_sched_entity(se) {
		if (WARN_ONCE(!se->on_rq, "!se->on_rq"))
			return;
		if (se_is_idle(se))
			return;
		cfs_rq_of(se)->next = se;
	}
}

static void set_skip_buddy(struct sched_entity *se)
{
	for_each_sched_entity(se)
		cfs_rq_of(se)->skip = se;
}

static void dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	update_curr(cfs_rq);
	clear_buddies(cfs_rq, se);
	if (se != cfs_rq->curr)
		__dequeue_entity(cfs_rq, se);
	se->on_rq = 0;
	account_entity_dequeue(cfs_rq, se);

	/* A sleeper keeps its absolute virtual time; anything else goes relative. */
	if (!(flags & DEQUEUE_SLEEP))
		se->vruntime -= cfs_rq->min_vruntime;

	if ((flags & (DEQUEUE_SAVE | DEQUEUE_MOVE)) != DEQUEUE_SAVE)
		update_min_vruntime(cfs_rq);
}

static void enqueue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_entity *se = &p->se;
	int idle_h_nr_running = idle_policy((int)p->policy);

	for_each_sched_entity(se) {
		if (se->on_rq)
			break;
		struct cfs_rq *cfs_rq = cfs_rq_of(se);

		enqueue_entity(cfs_rq, se, flags);
		cfs_rq->h_nr_running++;
		cfs_rq->idle_h_nr_running += idle_h_nr_running;
		flags = ENQUEUE_WAKEUP;
	}
	add_nr_running(rq, 1);
}

static void dequeue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_entity *se = &p->se;
	int idle_h_nr_running = idle_policy((int)p->policy);

	for_each_sched_entity(se) {
		struct cfs_rq *cfs_rq = cfs_rq_of(se);

		dequeue_entity(cfs_rq, se, flags);
		cfs_rq->h_nr_running--;
		cfs_rq->idle_h_nr_running -= idle_h_nr_running;
		if (cfs_rq->load.weight)
			break;
		flags |= DEQUEUE_SLEEP;
	}
	sub_nr_running(rq, 1);
}

static void set_next_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	clear_buddies(cfs_rq, se);
	if (se->on_rq)
		__dequeue_entity(cfs_rq, se);
	se->exec_start = rq_clock_task(rq_of(cfs_rq));
	cfs_rq->curr = se;
	se->prev_sum_exec_runtime = se->sum_exec_runtime;
}

static void put_prev_entity(struct cfs_rq *cfs_rq, struct sched_entity *prev)
{
	if (prev->on_rq) {
		update_curr(cfs_rq);
		__enqueue_entity(cfs_rq, prev);
	}
	cfs_rq->curr = nullptr;
}

/*
 * The leftmost entity, unless the skip buddy is it and the next one is
 * close enough, or the next or last buddy trails it by at most a wake-up
 * granularity.
 */
static struct sched_entity *pick_next_entity(struct cfs_rq *cfs_rq, struct sched_entity *curr)
{
	struct sched_entity *left = __pick_first_entity(cfs_rq);
	struct sched_entity *se;

	if (!left || (curr && entity_before(curr, left)))
		left = curr;
	se = left;

	if (cfs_rq->skip && cfs_rq->skip == se) {
		struct sched_entity *second;

		if (se == curr) {
			second = __pick_first_entity(cfs_rq);
		} else {
			second = __pick_next_entity(se);
			if (!second || (curr && entity_before(curr, second)))
				second = curr;
		}
		if (second && wakeup_preempt_entity(second, left) < 1)
			se = second;
	}

	if (cfs_rq->next && wakeup_preempt_entity(cfs_rq->next, left) < 1)
		se = cfs_rq->next;
	else if (cfs_rq->last && wakeup_preempt_entity(cfs_rq->last, left) < 1)
		se = cfs_rq->last;
	return se;
}

struct task_struct *pick_next_task_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	struct cfs_rq *cfs_rq = &rq->cfs;
	struct sched_entity *se;
	struct task_struct *p;

	if (!cfs_rq->nr_running)
		return nullptr;

	if (prev && prev->sched_class == &fair_sched_class) {
		struct sched_entity *curr = cfs_rq->curr;

		if (curr) {
			if (curr->on_rq)
				update_curr(cfs_rq);
			else
				curr = nullptr;
		}
		se = pick_next_entity(cfs_rq, curr);
		p = task_of(se);
		if (prev != p) {
			put_prev_entity(cfs_rq, &prev->se);
			set_next_entity(cfs_rq, se);
		}
	} else {
		if (prev)
			prev->sched_class->put_prev_task(rq, prev);
		se = pick_next_entity(cfs_rq, nullptr);
		set_next_entity(cfs_rq, se);
		p = task_of(se);
	}

	list_move(&p->se.group_node, &rq->cfs_tasks);
	return p;
}

static struct task_struct *__pick_next_task_fair(struct rq *rq)
{
	return pick_next_task_fair(rq, nullptr, nullptr);
}

static struct task_struct *pick_task_fair(struct rq *rq)
{
	struct cfs_rq *cfs_rq = &rq->cfs;
	struct sched_entity *curr;

	if (!cfs_rq->nr_running)
		return nullptr;
	curr = cfs_rq->curr;
	if (curr) {
		if (curr->on_rq)
			update_curr(cfs_rq);
		else
			curr = nullptr;
	}
	return task_of(pick_next_entity(cfs_rq, curr));
}

static void put_prev_task_fair(struct rq *rq, struct task_struct *prev)
{
	struct sched_entity *se = &prev->se;

	for_each_sched_entity(se)
		put_prev_entity(cfs_rq_of(se), se);
}

static void set_next_task_fair(struct rq *rq, struct task_struct *p, bool first)
{
	struct sched_entity *se = &p->se;

	if (task_on_rq_queued(p))
		list_move(&se->group_node, &rq->cfs_tasks);
	for_each_sched_entity(se)
		set_next_entity(cfs_rq_of(se), se);
}

/* A waking task preempts when it trails the running one by more than the wake-up granularity. */
static void check_preempt_wakeup(struct rq *rq, struct task_struct *p, int wake_flags)
{
	struct task_struct *curr = rq->curr;
	struct sched_entity *se = &curr->se, *pse = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	int scale = cfs_rq->nr_running >= sched_nr_latency;
	int next_buddy_marked = 0;
	int cse_is_idle, pse_is_idle;

	if (unlikely(se == pse))
		return;

	if (sched_feat_state.next_buddy && scale && !(wake_flags & WF_FORK)) {
		set_next_buddy(pse);
		next_buddy_marked = 1;
	}

	if (test_tsk_need_resched(curr))
		return;

	if (unlikely(idle_policy((int)curr->policy)) && likely(!idle_policy((int)p->policy)))
		goto preempt;

	if (unlikely(p->policy != SCHED_NORMAL) || !sched_feat_state.wakeup_preemption)
		return;

	cse_is_idle = se_is_idle(se);
	pse_is_idle = se_is_idle(pse);
	if (cse_is_idle && !pse_is_idle)
		goto preempt;
	if (cse_is_idle != pse_is_idle)
		return;

	update_curr(cfs_rq_of(se));
	if (wakeup_preempt_entity(se, pse) == 1) {
		if (!next_buddy_marked)
			set_next_buddy(pse);
		goto preempt;
	}
	return;

preempt:
	resched_curr(rq);
	if (unlikely(!se->on_rq || curr == rq->idle))
		return;
	if (sched_feat_state.last_buddy && scale && entity_is_task(se))
		set_last_buddy(se);
}

/* Preempt a task that ran past its slice, or that leads the leftmost by more than a slice. */
static void check_preempt_tick(struct cfs_rq *cfs_rq, struct sched_entity *curr)
{
	u64 ideal_runtime = sched_slice(cfs_rq, curr);
	u64 delta_exec = curr->sum_exec_runtime - curr->prev_sum_exec_runtime;
	struct sched_entity *se;
	s64 delta;

	if (delta_exec > ideal_runtime) {
		resched_curr(rq_of(cfs_rq));
		clear_buddies(cfs_rq, curr);
		return;
	}
	if (delta_exec < sysctl_sched_min_granularity)
		return;

	se = __pick_first_entity(cfs_rq);
	if (!se)
		return;
	delta = (s64)(curr->vruntime - se->vruntime);
	if (delta < 0)
		return;
	if ((u64)delta > ideal_runtime)
		resched_curr(rq_of(cfs_rq));
}

static void entity_tick(struct cfs_rq *cfs_rq, struct sched_entity *curr, int queued)
{
	update_curr(cfs_rq);
	if (queued) {
		resched_curr(rq_of(cfs_rq));
		return;
	}
	if (cfs_rq->nr_running > 1)
		check_preempt_tick(cfs_rq, curr);
}

static void task_tick_fair(struct rq *rq, struct task_struct *curr, int queued)
{
	struct sched_entity *se = &curr->se;

	for_each_sched_entity(se)
		entity_tick(cfs_rq_of(se), se, queued);
}

static void yield_task_fair(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	struct cfs_rq *cfs_rq = cfs_rq_of(&curr->se);

	if (unlikely(rq->nr_running == 1))
		return;
	clear_buddies(cfs_rq, &curr->se);
	if (curr->policy != SCHED_BATCH) {
		update_rq_clock(rq);
		update_curr(cfs_rq);
		rq_clock_skip_update(rq);
	}
	set_skip_buddy(&curr->se);
}

static bool yield_to_task_fair(struct rq *rq, struct task_struct *p)
{
	if (!p->se.on_rq)
		return false;
	set_next_buddy(&p->se);
	yield_task_fair(rq);
	return true;
}

/* The child starts where its parent is, a virtual slice behind; it is enqueued relative. */
static void task_fork_fair(struct task_struct *p)
{
	struct sched_entity *se = &p->se, *curr;
	struct rq *rq = this_rq();
	struct cfs_rq *cfs_rq;
	struct rq_flags rf;

	rq_lock(rq, &rf);
	update_rq_clock(rq);
	cfs_rq = &rq->cfs;
	curr = cfs_rq->curr;
	if (curr) {
		update_curr(cfs_rq);
		se->vruntime = curr->vruntime;
	}
	place_entity(cfs_rq, se, 1);

	if (sysctl_sched_child_runs_first && curr && entity_before(curr, se)) {
		u64 v = curr->vruntime;

		curr->vruntime = se->vruntime;
		se->vruntime = v;
		resched_curr(rq);
	}
	se->vruntime -= cfs_rq->min_vruntime;
	rq_unlock(rq, &rf);
}

/* A sleeper woken onto another CPU carries its virtual time relative to the old queue. */
static void migrate_task_rq_fair(struct task_struct *p, int new_cpu)
{
	if (READ_ONCE(p->__state) == TASK_WAKING) {
		struct cfs_rq *cfs_rq = cfs_rq_of(&p->se);

		p->se.vruntime -= READ_ONCE(cfs_rq->min_vruntime);
	}
	p->se.exec_start = 0;
}

static void task_dead_fair(struct task_struct *p)
{
}

static bool vruntime_normalized(struct task_struct *p)
{
	if (p->on_rq || !p->se.sum_exec_runtime)
		return true;
	return READ_ONCE(p->__state) == TASK_WAKING && p->sched_remote_wakeup;
}

static void switched_from_fair(struct rq *rq, struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);

	if (!vruntime_normalized(p)) {
		place_entity(cfs_rq, se, 0);
		se->vruntime -= cfs_rq->min_vruntime;
	}
}

static void switched_to_fair(struct rq *rq, struct task_struct *p)
{
	struct sched_entity *se = &p->se;

	if (!vruntime_normalized(p))
		se->vruntime += cfs_rq_of(se)->min_vruntime;
	if (task_on_rq_queued(p)) {
		if (task_current(rq, p))
			resched_curr(rq);
		else
			check_preempt_curr(rq, p, 0);
	}
}

static void prio_changed_fair(struct rq *rq, struct task_struct *p, int oldprio)
{
	if (!task_on_rq_queued(p) || rq->cfs.nr_running == 1)
		return;
	if (task_current(rq, p)) {
		if (p->prio > oldprio)
			resched_curr(rq);
	} else {
		check_preempt_curr(rq, p, 0);
	}
}

static unsigned int get_rr_interval_fair(struct rq *rq, struct task_struct *task)
{
	if (!rq->cfs.load.weight)
		return 0;
	return (unsigned int)(sched_slice(cfs_rq_of(&task->se), &task->se) / 4000000ULL);
}

static void reweight_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, unsigned long weight)
{
	if (se->on_rq) {
		if (cfs_rq->curr == se)
			update_curr(cfs_rq);
		update_load_sub(&cfs_rq->load, se->load.weight);
	}
	update_load_set(&se->load, weight);
	if (se->on_rq)
		update_load_add(&cfs_rq->load, se->load.weight);
}

void reweight_task(struct task_struct *p, int prio)
{
	struct sched_entity *se = &p->se;

	reweight_entity(cfs_rq_of(se), se, scale_load((unsigned long)sched_prio_to_weight[prio]));
	se->load.inv_weight = sched_prio_to_wmult[prio];
}

static int balance_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	/* One queue per CPU and no load balancing yet: only this queue's own work counts. */
	return rq->cfs.nr_running != 0;
}

static int select_task_rq_fair(struct task_struct *p, int prev_cpu, int wake_flags)
{
	/* Without scheduling domains the task stays where it last ran. */
	return prev_cpu;
}

void update_sysctl(void)
{
	unsigned int factor = get_update_sysctl_factor(num_online_cpus());

	sysctl_sched_min_granularity = factor * normalized_sysctl_sched_min_granularity;
	sysctl_sched_latency = factor * normalized_sysctl_sched_latency;
	sysctl_sched_wakeup_granularity = factor * normalized_sysctl_sched_wakeup_granularity;
}

int sched_update_scaling(void)
{
	unsigned int factor = get_update_sysctl_factor(num_online_cpus());

	sched_nr_latency = DIV_ROUND_UP(sysctl_sched_latency, sysctl_sched_min_granularity);
	normalized_sysctl_sched_min_granularity = sysctl_sched_min_granularity / factor;
	normalized_sysctl_sched_latency = sysctl_sched_latency / factor;
	normalized_sysctl_sched_wakeup_granularity = sysctl_sched_wakeup_granularity / factor;
	return 0;
}

void sched_init_granularity(void)
{
	update_sysctl();
}

/* Per-CPU scratch masks of the balancing pass and the wake-up scan, used with interrupts off. */
DEFINE_PER_CPU(cpumask_var_t, load_balance_mask);
DEFINE_PER_CPU(cpumask_var_t, select_rq_mask);

/* CPUs whose tick is stopped while idle, balanced on their behalf by one kicked CPU. */
struct nohz_state nohz;

/*
 * Every balancing pass and wake-up scan takes these masks as present:
 * without them the boot cannot go on.
 */
void __init init_sched_fair_class(void)
{
	unsigned int i;

	for_each_possible_cpu(i) {
		if (!zalloc_cpumask_var_node(&per_cpu(load_balance_mask, i), GFP_KERNEL, cpu_to_node((int)i)) ||
		    !zalloc_cpumask_var_node(&per_cpu(select_rq_mask, i), GFP_KERNEL, cpu_to_node((int)i)))
			panic("init_sched_fair_class: cannot allocate the scratch masks of CPU %u\n", i);
	}
	nohz.next_balance = jiffies;
	nohz.next_blocked = jiffies;
	if (!zalloc_cpumask_var(&nohz.idle_cpus_mask, GFP_NOWAIT))
		panic("init_sched_fair_class: cannot allocate the idle-CPU mask\n");
}

static void rq_online_fair(struct rq *rq)
{
	update_sysctl();
}

static void rq_offline_fair(struct rq *rq)
{
	update_sysctl();
}

__section("__fair_sched_class") __used const struct sched_class fair_sched_class = {
	.enqueue_task = enqueue_task_fair,
	.dequeue_task = dequeue_task_fair,
	.yield_task = yield_task_fair,
	.yield_to_task = yield_to_task_fair,
	.check_preempt_curr = check_preempt_wakeup,
	.pick_next_task = __pick_next_task_fair,
	.put_prev_task = put_prev_task_fair,
	.set_next_task = set_next_task_fair,
	.balance = balance_fair,
	.select_task_rq = select_task_rq_fair,
	.pick_task = pick_task_fair,
	.migrate_task_rq = migrate_task_rq_fair,
	.task_woken = nullptr,
	.set_cpus_allowed = set_cpus_allowed_common,
	.rq_online = rq_online_fair,
	.rq_offline = rq_offline_fair,
	.find_lock_rq = nullptr,
	.task_tick = task_tick_fair,
	.task_fork = task_fork_fair,
	.task_dead = task_dead_fair,
	.switched_from = switched_from_fair,
	.switched_to = switched_to_fair,
	.prio_changed = prio_changed_fair,
	.get_rr_interval = get_rr_interval_fair,
	.update_curr = update_curr_fair,
	.task_change_group = nullptr,
};
