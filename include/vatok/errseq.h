/*
 * Error sequences: a 32-bit word recording the latest error together with
 * a counter and a SEEN flag, so that every sampler sees every new error once.
 */
#ifndef _VATOK_ERRSEQ_H
#define _VATOK_ERRSEQ_H

#include <vatok/types.h>

typedef u32 errseq_t;

errseq_t errseq_set(errseq_t *eseq, int err);
errseq_t errseq_sample(errseq_t *eseq);
int errseq_check(errseq_t *eseq, errseq_t since);
int errseq_check_and_advance(errseq_t *eseq, errseq_t *since);

#endif
