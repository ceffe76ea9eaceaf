/*
 * Multi-precision integers for signature checks: libgcrypt's, built from
 * its own sources, under the names the kernel calls.
 */
#ifndef _VATOK_MPI_H
#define _VATOK_MPI_H

#include <vatok/types.h>

struct gcry_mpi;
typedef struct gcry_mpi *MPI;

#define BITS_PER_MPI_LIMB 64

/* A zero number with room for nlimbs 64-bit limbs. */
MPI mpi_alloc(unsigned int nlimbs);
void mpi_free(MPI a);
/*
 * Reads a 16-bit big-endian bit count (at most 16384) and that many bits of
 * big-endian value. *ret_nread: the buffer's length on entry, the bytes
 * used on return. An error pointer (-EINVAL) when the buffer is too short
 * or the count too large.
 */
MPI mpi_read_from_buffer(const void *buffer, unsigned int *ret_nread);
/* res = base^exp mod mod; 0, or -EINVAL for a zero modulus. */
int mpi_powm(MPI res, MPI base, MPI exp, MPI mod);
/* The big-endian bytes without leading zeros, in a kmalloc'd buffer (kfree it); NULL for zero. */
void *mpi_get_buffer(MPI a, unsigned int *nbytes, int *sign);
unsigned int mpi_get_nbits(MPI a);
/* The number of 64-bit limbs the value needs. */
unsigned int mpi_get_nlimbs(MPI a);

#endif
