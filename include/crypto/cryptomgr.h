/*
 * The crypto manager: answers the registry's requests by building
 * template instances ("cryptomgr_probe") and its registrations by running
 * their self-tests ("cryptomgr_test"). The probe parameter and its name
 * parser are here so that other hosts of the manager's threads share them.
 */
#ifndef _CRYPTO_CRYPTOMGR_H
#define _CRYPTO_CRYPTOMGR_H

#include <crypto/internal.h>

struct crypto_test_param {
	char driver[CRYPTO_MAX_ALG_NAME];
	char alg[CRYPTO_MAX_ALG_NAME];
	u32 type;
};

struct cryptomgr_param {
	struct rtattr *tb[TMPL_MAX_ATTRS + 2];

	struct {
		struct rtattr attr;
		struct crypto_attr_type data;
	} type;

	struct {
		struct rtattr attr;
		struct crypto_attr_alg data;
	} attrs[TMPL_MAX_ATTRS];

	char template_[CRYPTO_MAX_ALG_NAME];

	struct crypto_larval *larval;

	u32 otype;
	u32 omask;
};

/*
 * Fills a zeroed param from the larval's name "tmpl(a,b(c),...)": the
 * template name and up to TMPL_MAX_ATTRS top-level parameters, then the
 * type attribute from the larval's flags and mask. False when the name is
 * not such an expression; the larval is not stored.
 */
bool cryptomgr_parse_request(struct cryptomgr_param *param, struct crypto_larval *larval);

int cryptomgr_init(void);
void cryptomgr_exit(void);

#endif
