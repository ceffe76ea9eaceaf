/*
 * The crypto manager's reading of a requested name: a template name, then
 * a parenthesised, comma-separated list of parameters, each of which may
 * itself be a template expression.
 */
#include <crypto/cryptomgr.h>
#include <vatok/ctype.h>
#include <vatok/string.h>

static bool cryptomgr_name_char(char c)
{
	return isalnum((unsigned char)c) || c == '-' || c == '_';
}

bool cryptomgr_parse_request(struct cryptomgr_param *param, struct crypto_larval *larval)
{
	const char *name = larval->alg.cra_name;
	const char *s, *p;
	unsigned int i = 0;
	size_t len;

	for (p = name; cryptomgr_name_char(*p); p++)
		;
	len = (size_t)(p - name);
	if (!len || *p != '(')
		return false;
	memcpy(param->template_, name, min(len, (size_t)CRYPTO_MAX_ALG_NAME - 1));

	for (;;) {
		s = ++p;
		while (cryptomgr_name_char(*p))
			p++;
		if (*p == '(') {
			int recursion = 0;

			for (;;) {
				if (!*++p)
					return false;
				if (*p == '(')
					recursion++;
				else if (*p == ')' && !recursion--)
					break;
			}
			p++;
		}

		len = (size_t)(p - s);
		if (!len)
			return false;

		param->attrs[i].attr.rta_len = sizeof(param->attrs[i]);
		param->attrs[i].attr.rta_type = TMPL_ATTR_ALG;
		memcpy(param->attrs[i].data.name, s, min(len, (size_t)CRYPTO_MAX_ALG_NAME - 1));
		param->tb[i + 1] = &param->attrs[i].attr;
		i++;

		if (i >= TMPL_MAX_ATTRS)
			return false;
		if (*p == ')')
			break;
		if (*p != ',')
			return false;
	}

	param->tb[i + 1] = nullptr;
	param->type.attr.rta_len = sizeof(param->type);
	param->type.attr.rta_type = TMPL_ATTR_TYPE;
	param->type.data.type = larval->alg.cra_flags & ~CRA_F_TESTED;
	param->type.data.mask = larval->mask & ~CRA_F_TESTED;
	param->tb[0] = &param->type.attr;
	param->otype = larval->alg.cra_flags;
	param->omask = larval->mask;
	return true;
}
