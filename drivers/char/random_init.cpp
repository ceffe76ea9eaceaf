/*
 * Seeding the generator: the two start-up steps, the trust options for
 * processor and boot-loader seeds, the deferred mixing of the per-CPU
 * interrupt pools, the timing-jitter loop, and the CPU hot-plug and
 * power-management hooks.
 */
#include "random_internal.h"

#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <vatok/bug.h>
#include <vatok/init.h>
#include <vatok/jiffies.h>
#include <vatok/kernel.h>
#include <vatok/kstrtox.h>
#include <vatok/notifier.h>
#include <vatok/printk.h>
#include <vatok/random.h>
#include <vatok/sched.h>
#include <vatok/sched/signal.h>
#include <vatok/smp.h>
#include <vatok/string.h>
#include <vatok/timekeeping.h>
#include <vatok/utsname.h>

bool trust_cpu;
bool trust_bootloader;

static int __init parse_trust_cpu(char *arg)
{
	return kstrtobool(arg, &trust_cpu);
}
early_param("random.trust_cpu", parse_trust_cpu);

static int __init parse_trust_bootloader(char *arg)
{
	return kstrtobool(arg, &trust_bootloader);
}
early_param("random.trust_bootloader", parse_trust_bootloader);

#ifndef VATOK_COMPILETIME_SEED
#define VATOK_COMPILETIME_SEED 0x5d3f8a2c1e7b9046ULL
#endif

/*
 * Start-up-only constants, different for every build: they make two
 * machines that boot alike still start from different pools. They credit
 * nothing.
 */
static const u64 compiletime_seed[BLAKE2S_BLOCK_SIZE / sizeof(u64)] = {
	VATOK_COMPILETIME_SEED,
	VATOK_COMPILETIME_SEED * 0x9e3779b97f4a7c15ULL,
	VATOK_COMPILETIME_SEED ^ 0xc2b2ae3d27d4eb4fULL,
	(VATOK_COMPILETIME_SEED >> 17) * 0x165667b19e3779f9ULL,
	VATOK_COMPILETIME_SEED + 0x27d4eb2f165667c5ULL,
	~VATOK_COMPILETIME_SEED,
	(VATOK_COMPILETIME_SEED << 13) ^ 0x85ebca77c2b2ae63ULL,
	VATOK_COMPILETIME_SEED * 0xff51afd7ed558ccdULL,
};

/* Changed as start-up runs; mixed in, never credited. */
u64 latent_entropy = VATOK_COMPILETIME_SEED;

static bool random_insn_while_running(void)
{
	/* A later caller would want the trust step, which only start-up takes. */
	return WARN_ON(system_state != SYSTEM_BOOTING);
}

int __init random_init_early(const char *command_line)
{
	enum { ARCH_WORDS = BLAKE2S_BLOCK_SIZE / sizeof(long) };
	size_t arch_bits = ARCH_WORDS * sizeof(long) * 8;

	_mix_pool_bytes(compiletime_seed, sizeof(compiletime_seed));

	for (size_t i = 0; i < ARCH_WORDS; i++) {
		unsigned long v;

		random_insn_while_running();
		if (random_arch_word(&v))
			_mix_pool_bytes(&v, sizeof(v));
		else
			arch_bits -= sizeof(v) * 8;
	}

	_mix_pool_bytes(&init_uts_ns.name, sizeof(init_uts_ns.name));
	if (command_line)
		_mix_pool_bytes(command_line, strlen(command_line));

	latent_entropy ^= random_get_entropy();

	if (crng_ready())
		crng_reseed();
	else if (trust_cpu)
		_credit_init_bits(arch_bits);
	return 0;
}

void __init random_init(void)
{
	unsigned long entropy = random_get_entropy();
	u64 now = ktime_get_real_ns();

	_mix_pool_bytes(&now, sizeof(now));
	_mix_pool_bytes(&entropy, sizeof(entropy));
	add_device_randomness(&latent_entropy, sizeof(latent_entropy));

	if (crng_ready() && !static_branch_likely(&crng_is_ready))
		static_branch_enable(&crng_is_ready);
	if (crng_ready())
		crng_reseed();

	WARN(!entropy, "Missing cycle counter and fallback timer; RNG entropy collection will consequently suffer.");
}

void mix_interrupt_randomness(struct timer_list *work)
{
	struct fast_pool *fast_pool = container_of(work, struct fast_pool, mix);
	unsigned long pool[2];
	unsigned int count;

	local_irq_disable();
	/* A timer that followed its CPU's work elsewhere while it was down does nothing. */
	if (fast_pool != this_cpu_ptr(&irq_randomness)) {
		local_irq_enable();
		return;
	}

	/* Half the pool goes in; the other half stays as the mixer's key. */
	memcpy(pool, fast_pool->pool, sizeof(pool));
	count = fast_pool->count;
	fast_pool->count = 0;
	fast_pool->last = jiffies;
	local_irq_enable();

	mix_pool_bytes(pool, sizeof(pool));
	if (!crng_ready())
		_credit_init_bits(clamp_t(unsigned int, (count & U16_MAX) / 64, 1, sizeof(pool) * 8));
	memzero_explicit(pool, sizeof(pool));
}

void try_to_generate_entropy(void)
{
	enum { NUM_TRIAL_SAMPLES = 8192, MAX_SAMPLES_PER_BIT = HZ / 15 };
	struct entropy_timer_state stack;
	unsigned int i, num_different = 0;
	unsigned long last = random_get_entropy();

	for (i = 0; i < NUM_TRIAL_SAMPLES - 1; ++i) {
		stack.entropy = random_get_entropy();
		if (stack.entropy != last)
			++num_different;
		last = stack.entropy;
	}
	stack.samples_per_bit = DIV_ROUND_UP(NUM_TRIAL_SAMPLES, num_different + 1);
	if (stack.samples_per_bit > MAX_SAMPLES_PER_BIT)
		return;

	stack.samples = 0;
	timer_setup(&stack.timer, entropy_timer, 0);
	while (!crng_ready() && !signal_pending(current)) {
		if (!timer_pending(&stack.timer)) {
			stack.timer.expires = jiffies;
			add_timer(&stack.timer);
		}
		mix_pool_bytes(&stack.entropy, sizeof(stack.entropy));
		schedule();
		stack.entropy = random_get_entropy();
	}
	del_timer_sync(&stack.timer);
	mix_pool_bytes(&stack.entropy, sizeof(stack.entropy));
}

/* A CPU that comes back serves nothing made before it went down. */
int random_prepare_cpu(unsigned int cpu)
{
	per_cpu_ptr(&crngs, cpu)->generation = ULONG_MAX;
	random_reset_batches(cpu);
	return 0;
}

/* A transfer queued before the CPU went down never ran: clear its mark. */
int random_online_cpu(unsigned int cpu)
{
	per_cpu_ptr(&irq_randomness, cpu)->count = 0;
	return 0;
}

#define PM_POST_SUSPEND 4
#define PM_RESTORE_PREPARE 5

int random_pm_notification(struct notifier_block *nb, unsigned long action, void *data)
{
	unsigned long flags, entropy = random_get_entropy();
	u64 stamps[3] = { ktime_get_ns(), ktime_get_boottime_ns(), ktime_get_real_ns() };

	(void)nb;
	(void)data;
	spin_lock_irqsave(&input_pool.lock, flags);
	_mix_pool_bytes(&action, sizeof(action));
	_mix_pool_bytes(stamps, sizeof(stamps));
	_mix_pool_bytes(&entropy, sizeof(entropy));
	spin_unlock_irqrestore(&input_pool.lock, flags);

	if (crng_ready() && (action == PM_RESTORE_PREPARE || action == PM_POST_SUSPEND)) {
		crng_reseed();
		pr_notice("random: crng reseeded on system resumption\n");
	}
	return 0;
}
