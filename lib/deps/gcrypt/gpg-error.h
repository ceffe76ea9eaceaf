/*
 * The error-code part of libgpg-error that libgcrypt's headers name: error
 * values, their codes and sources. Only what the multi-precision code and
 * its headers use.
 */
#ifndef VATOK_DEPS_GPG_ERROR_H
#define VATOK_DEPS_GPG_ERROR_H

#define GPG_ERR_INLINE inline

typedef enum {
	GPG_ERR_SOURCE_UNKNOWN = 0,
	GPG_ERR_SOURCE_GCRYPT = 1,
	GPG_ERR_SOURCE_USER_1 = 32,
	GPG_ERR_SOURCE_DIM = 128
} gpg_err_source_t;

typedef enum {
	GPG_ERR_NO_ERROR = 0,
	GPG_ERR_GENERAL = 1,
	GPG_ERR_INV_ARG = 45,
	GPG_ERR_INV_OBJ = 65,
	GPG_ERR_TOO_SHORT = 66,
	GPG_ERR_TOO_LARGE = 67,
	GPG_ERR_INV_VALUE = 55,
	GPG_ERR_NOT_IMPLEMENTED = 69,
	GPG_ERR_MISSING_VALUE = 128,
	GPG_ERR_INTERNAL = 63,
	GPG_ERR_ENOMEM = 32768 | 86,
	GPG_ERR_ERANGE = 32768 | 110,
	GPG_ERR_UNKNOWN_ERRNO = 16382,
	GPG_ERR_CODE_DIM = 65536
} gpg_err_code_t;

typedef unsigned int gpg_error_t;

#define GPG_ERR_CODE_MASK (GPG_ERR_CODE_DIM - 1)
#define GPG_ERR_SOURCE_MASK (GPG_ERR_SOURCE_DIM - 1)
#define GPG_ERR_SOURCE_SHIFT 24

static GPG_ERR_INLINE gpg_error_t gpg_err_make(gpg_err_source_t source, gpg_err_code_t code)
{
	return code == GPG_ERR_NO_ERROR ? GPG_ERR_NO_ERROR
		: (((source & GPG_ERR_SOURCE_MASK) << GPG_ERR_SOURCE_SHIFT) | (code & GPG_ERR_CODE_MASK));
}

static GPG_ERR_INLINE gpg_err_code_t gpg_err_code(gpg_error_t err)
{
	return (gpg_err_code_t)(err & GPG_ERR_CODE_MASK);
}

static GPG_ERR_INLINE gpg_err_source_t gpg_err_source(gpg_error_t err)
{
	return (gpg_err_source_t)((err >> GPG_ERR_SOURCE_SHIFT) & GPG_ERR_SOURCE_MASK);
}

static GPG_ERR_INLINE gpg_error_t gpg_error(gpg_err_code_t code)
{
	return gpg_err_make(GPG_ERR_SOURCE_GCRYPT, code);
}

gpg_error_t gpg_err_make_from_errno(gpg_err_source_t source, int err);
gpg_error_t gpg_error_from_errno(int err);
gpg_error_t gpg_error_from_syserror(void);
const char *gpg_strerror(gpg_error_t err);
const char *gpg_strsource(gpg_error_t err);
gpg_err_code_t gpg_err_code_from_errno(int err);
gpg_err_code_t gpg_err_code_from_syserror(void);

#endif
