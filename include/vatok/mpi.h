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

/* The big-endian bytes (leading zeros skipped); NULL when memory runs out. */
MPI mpi_read_raw_data(const void *xbuffer, size_t nbytes);
/*
 * Writes a right-aligned behind zero bytes, filling buf_len bytes: 0, or
 * -EOVERFLOW when buf_len is below the value's size in whole 64-bit limbs.
 */
int mpi_read_buffer(MPI a, u8 *buf, unsigned int buf_len, unsigned int *nbytes, int *sign);
int mpi_cmp(MPI u, MPI v);
int mpi_cmp_ui(MPI u, unsigned long v);
/* w = u - v, w = u * v; w = (u + v) mod m, w = u * v mod m (-EINVAL for m = 0). */
int mpi_sub(MPI w, MPI u, MPI v);
int mpi_mul(MPI w, MPI u, MPI v);
int mpi_addm(MPI w, MPI u, MPI v, MPI m);
int mpi_mulm(MPI w, MPI u, MPI v, MPI m);
int mpi_test_bit(MPI a, unsigned int n);
void mpi_set_bit(MPI a, unsigned int n);

#endif
