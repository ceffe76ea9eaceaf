/*
 * Start-up and tear-down of the generic algorithms and templates that the
 * FIPS crypto module registers from its own start-up steps rather than
 * from initcalls of their own.
 */
#ifndef _CRYPTO_FIPS_ALGS_H
#define _CRYPTO_FIPS_ALGS_H

int sha1_generic_mod_init(void);
void sha1_generic_mod_fini(void);
int sha256_generic_mod_init(void);
void sha256_generic_mod_fini(void);
int sha512_generic_mod_init(void);
void sha512_generic_mod_fini(void);
int sha3_generic_mod_init(void);
void sha3_generic_mod_fini(void);
int ghash_mod_init(void);
void ghash_mod_exit(void);
int aes_init(void);
void aes_fini(void);
int crypto_ecb_module_init(void);
void crypto_ecb_module_exit(void);
int crypto_cbc_module_init(void);
void crypto_cbc_module_exit(void);
int crypto_cfb_module_init(void);
void crypto_cfb_module_exit(void);
int crypto_ctr_module_init(void);
void crypto_ctr_module_exit(void);
int crypto_cmac_module_init(void);
void crypto_cmac_module_exit(void);
int crypto_ccm_module_init(void);
void crypto_ccm_module_exit(void);
int seqiv_module_init(void);
void seqiv_module_exit(void);
int crypto_cts_module_init(void);
void crypto_cts_module_exit(void);
int crypto_gcm_module_init(void);
void crypto_gcm_module_exit(void);
int xts_module_init(void);
void xts_module_exit(void);
int hmac_module_init(void);
void hmac_module_exit(void);

#endif
