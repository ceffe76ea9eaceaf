/*
 * The registry's own records and helpers, shared by the core's files and
 * by the crypto manager: the algorithm list and its lock, larvals, the
 * event chain and lookup.
 */
#ifndef _CRYPTO_INTERNAL_H
#define _CRYPTO_INTERNAL_H

#include <crypto/algapi.h>
#include <vatok/completion.h>
#include <vatok/notifier.h>
#include <vatok/rwsem.h>

/* A placeholder for an algorithm being built (request larval) or tested (test larval). */
struct crypto_larval {
	struct crypto_alg alg;
	struct crypto_alg *adult;
	struct completion completion;
	u32 mask;
	bool test_started;
};

extern struct list_head crypto_alg_list;
extern struct rw_semaphore crypto_alg_sem;
extern struct blocking_notifier_head crypto_chain;
/* Switched on once the boot-time self-test pass has run; read under crypto_alg_sem or once. */
extern bool crypto_boot_test_finished;

/* Larvals wait at most 60 seconds. */
#define CRYPTO_LARVAL_TIMEOUT (60 * 250)

static inline bool crypto_is_larval(struct crypto_alg *alg)
{
	return alg->cra_flags & CRA_F_LARVAL;
}

static inline bool crypto_is_dead(struct crypto_alg *alg)
{
	return alg->cra_flags & CRA_F_DEAD;
}

static inline bool crypto_is_moribund(struct crypto_alg *alg)
{
	return alg->cra_flags & (CRA_F_DEAD | CRA_F_DYING);
}

static inline bool crypto_is_test_larval(struct crypto_larval *larval)
{
	return larval->alg.cra_driver_name[0];
}

static inline struct crypto_alg *crypto_alg_get(struct crypto_alg *alg)
{
	refcount_inc(&alg->cra_refcnt);
	return alg;
}

static inline void crypto_alg_put(struct crypto_alg *alg)
{
	if (refcount_dec_and_test(&alg->cra_refcnt) && alg->cra_destroy)
		alg->cra_destroy(alg);
}

struct crypto_alg *crypto_mod_get(struct crypto_alg *alg);
void crypto_mod_put(struct crypto_alg *alg);
struct crypto_alg *crypto_alg_mod_lookup(const char *name, u32 type, u32 mask);
struct crypto_alg *crypto_find_alg(const char *alg_name, const struct crypto_type *frontend, u32 type, u32 mask);
int crypto_type_has_alg(const char *name, const struct crypto_type *frontend, u32 type, u32 mask);

struct crypto_larval *crypto_larval_alloc(const char *name, u32 type, u32 mask);
void crypto_larval_kill(struct crypto_alg *alg);
void crypto_larval_destroy(struct crypto_alg *alg);
int crypto_probing_notify(unsigned long val, void *v);
void crypto_shoot_alg(struct crypto_alg *alg);

void *crypto_create_tfm_node(struct crypto_alg *alg, const struct crypto_type *frontend, int node);
void *crypto_alloc_tfm_node(const char *alg_name, const struct crypto_type *frontend, u32 type, u32 mask,
			    int node);
struct crypto_tfm *__crypto_alloc_tfm(struct crypto_alg *alg, u32 type, u32 mask);

static inline void *crypto_alloc_tfm(const char *alg_name, const struct crypto_type *frontend, u32 type,
				     u32 mask)
{
	return crypto_alloc_tfm_node(alg_name, frontend, type, mask, -1);
}

/* Self-test hand-off (the crypto manager runs the tests). */
void crypto_wait_for_test(struct crypto_larval *larval);
void crypto_alg_tested(const char *name, int err);
/* The boot-time pass: tests every registration still waiting, then switches boot testing off. */
void crypto_start_tests(void);

int alg_test(const char *driver, const char *alg, u32 type, u32 mask);

/*
 * Registers count records in array order; on the first failure
 * unregisters the ones already registered, last first, and returns the
 * error.
 */
template <typename T, typename Reg, typename Unreg>
static inline int crypto_register_array(T *items, int count, Reg reg, Unreg unreg)
{
	int i, ret;

	for (i = 0; i < count; i++) {
		ret = reg(&items[i]);
		if (ret) {
			for (--i; i >= 0; --i)
				unreg(&items[i]);
			return ret;
		}
	}
	return 0;
}

#endif
