/*
 * The tick counter itself, with the lock and sequence count of its
 * writers. Kept apart from the clock code: much of the kernel reads
 * jiffies without needing anything else of the clock core.
 */
#include <vatok/jiffies.h>
#include <vatok/spinlock_types.h>

unsigned long volatile jiffies = INITIAL_JIFFIES;

DEFINE_RAW_SPINLOCK(jiffies_lock);
seqcount_t jiffies_seq;
