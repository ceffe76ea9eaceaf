/*
 * Host sleepable RCU: the two-phase counter scheme. A reader counts itself
 * in the current phase; synchronize_srcu() flips the phase and waits until
 * every reader that entered the old phase has left, twice, so that a
 * reader that sampled the phase just before a flip is waited for as well.
 */
#include <vatok/errno.h>
#include <vatok/srcu.h>

namespace {

long load(atomic_long_t *v)
{
	return __atomic_load_n(&v->counter, __ATOMIC_SEQ_CST);
}

void add(atomic_long_t *v)
{
	__atomic_fetch_add(&v->counter, 1, __ATOMIC_SEQ_CST);
}

void wait_phase(struct srcu_struct *ssp, int idx)
{
	while (load(&ssp->unlock_count[idx]) != load(&ssp->lock_count[idx]))
		std::this_thread::yield();
}

} // namespace

int init_srcu_struct(struct srcu_struct *ssp)
{
	for (int i = 0; i < 2; i++) {
		atomic_long_set(&ssp->lock_count[i], 0);
		atomic_long_set(&ssp->unlock_count[i], 0);
	}
	ssp->srcu_idx = 0;
	mutex_init(&ssp->srcu_gp_mutex);
	return 0;
}

void cleanup_srcu_struct(struct srcu_struct *ssp)
{
	for (int i = 0; i < 2; i++)
		if (load(&ssp->lock_count[i]) != load(&ssp->unlock_count[i]))
			abort(); /* a reader is still inside the domain */
}

int srcu_read_lock(struct srcu_struct *ssp)
{
	int idx = __atomic_load_n(&ssp->srcu_idx, __ATOMIC_SEQ_CST) & 1;

	add(&ssp->lock_count[idx]);
	return idx;
}

void srcu_read_unlock(struct srcu_struct *ssp, int idx)
{
	add(&ssp->unlock_count[idx]);
}

void synchronize_srcu(struct srcu_struct *ssp)
{
	mutex_guard g(&ssp->srcu_gp_mutex);

	for (int flip = 0; flip < 2; flip++) {
		int old = __atomic_fetch_add(&ssp->srcu_idx, 1, __ATOMIC_SEQ_CST) & 1;

		wait_phase(ssp, old);
	}
}
