/*
 * Error sequences. The low 12 bits hold the latest error, bit 12 says that
 * someone sampled it, and the bits above count errors recorded after a
 * sampled one. The counter advances only when the previous error was seen,
 * so a storm of unseen errors does not move it, yet every sampler still
 * notices that something new happened since its sample.
 */
#include <vatok/atomic.h>
#include <vatok/bug.h>
#include <vatok/compiler.h>
#include <vatok/errno.h>
#include <vatok/errseq.h>

#define MAX_ERRNO 4095
#define ERRSEQ_SHIFT 12
#define ERRSEQ_SEEN (1u << ERRSEQ_SHIFT)
#define ERRSEQ_CTR_INC (1u << (ERRSEQ_SHIFT + 1))

errseq_t errseq_set(errseq_t *eseq, int err)
{
	errseq_t cur, old;

	old = READ_ONCE(*eseq);

	if (WARN(unlikely(err == 0 || err < -MAX_ERRNO), "err = %d\n", err))
		return old;

	for (;;) {
		errseq_t nv;

		nv = (old & ~(MAX_ERRNO | ERRSEQ_SEEN)) | (errseq_t)-err;
		if (old & ERRSEQ_SEEN)
			nv += ERRSEQ_CTR_INC;

		if (nv == old) {
			cur = nv;
			break;
		}

		cur = cmpxchg(eseq, old, nv);
		/* Done when we stored it, or someone stored the same thing. */
		if (likely(cur == old || cur == nv))
			break;
		old = cur;
	}
	return cur;
}

errseq_t errseq_sample(errseq_t *eseq)
{
	errseq_t old = READ_ONCE(*eseq);

	/* An error nobody has seen yet must still reach a new sampler. */
	if (!(old & ERRSEQ_SEEN))
		old = 0;
	return old;
}

int errseq_check(errseq_t *eseq, errseq_t since)
{
	errseq_t cur = READ_ONCE(*eseq);

	if (likely(cur == since))
		return 0;
	return -(int)(cur & MAX_ERRNO);
}

int errseq_check_and_advance(errseq_t *eseq, errseq_t *since)
{
	int err = 0;
	errseq_t old, nv;

	old = READ_ONCE(*eseq);
	if (old != *since) {
		nv = old | ERRSEQ_SEEN;
		if (nv != old)
			cmpxchg(eseq, old, nv);
		*since = nv;
		err = -(int)(nv & MAX_ERRNO);
	}
	return err;
}
