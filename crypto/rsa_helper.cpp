/*
 * PKCS#1 RSA key parsing: compiled grammars for RSAPublicKey and
 * RSAPrivateKey and the hooks that record where each integer lies in the
 * caller's buffer. Nothing is copied or allocated.
 */
#include <crypto/internal/rsa.h>
#include <vatok/asn1_ber_bytecode.h>
#include <vatok/asn1_decoder.h>
#include <vatok/errno.h>

namespace {

enum rsapubkey_actions { ACT_pub_n, ACT_pub_e, NR__rsapubkey_actions };

const asn1_action_t rsapubkey_action_table[NR__rsapubkey_actions] = {
	[ACT_pub_n] = rsa_get_n,
	[ACT_pub_e] = rsa_get_e,
};

const unsigned char rsapubkey_machine[] = {
	ASN1_OP_MATCH, _tag(UNIV, CONS, SEQ),
	ASN1_OP_MATCH_ACT, _tag(UNIV, PRIM, INT), _action(ACT_pub_n),
	ASN1_OP_MATCH_ACT, _tag(UNIV, PRIM, INT), _action(ACT_pub_e),
	ASN1_OP_END_SEQ,
	ASN1_OP_COMPLETE,
};

const struct asn1_decoder rsapubkey_decoder = {
	.machine = rsapubkey_machine,
	.machlen = sizeof(rsapubkey_machine),
	.actions = rsapubkey_action_table,
};

enum rsaprivkey_actions {
	ACT_priv_n, ACT_priv_e, ACT_priv_d, ACT_priv_p, ACT_priv_q, ACT_priv_dp, ACT_priv_dq, ACT_priv_qinv,
	NR__rsaprivkey_actions
};

const asn1_action_t rsaprivkey_action_table[NR__rsaprivkey_actions] = {
	[ACT_priv_n] = rsa_get_n,   [ACT_priv_e] = rsa_get_e,   [ACT_priv_d] = rsa_get_d,
	[ACT_priv_p] = rsa_get_p,   [ACT_priv_q] = rsa_get_q,   [ACT_priv_dp] = rsa_get_dp,
	[ACT_priv_dq] = rsa_get_dq, [ACT_priv_qinv] = rsa_get_qinv,
};

/* The version's value is ignored; nothing may follow the coefficient. */
const unsigned char rsaprivkey_machine[] = {
	ASN1_OP_MATCH, _tag(UNIV, CONS, SEQ),
	ASN1_OP_MATCH, _tag(UNIV, PRIM, INT),
	ASN1_OP_MATCH_ACT, _tag(UNIV, PRIM, INT), _action(ACT_priv_n),
	ASN1_OP_MATCH_ACT, _tag(UNIV, PRIM, INT), _action(ACT_priv_e),
	ASN1_OP_MATCH_ACT, _tag(UNIV, PRIM, INT), _action(ACT_priv_d),
	ASN1_OP_MATCH_ACT, _tag(UNIV, PRIM, INT), _action(ACT_priv_p),
	ASN1_OP_MATCH_ACT, _tag(UNIV, PRIM, INT), _action(ACT_priv_q),
	ASN1_OP_MATCH_ACT, _tag(UNIV, PRIM, INT), _action(ACT_priv_dp),
	ASN1_OP_MATCH_ACT, _tag(UNIV, PRIM, INT), _action(ACT_priv_dq),
	ASN1_OP_MATCH_ACT, _tag(UNIV, PRIM, INT), _action(ACT_priv_qinv),
	ASN1_OP_END_SEQ,
	ASN1_OP_COMPLETE,
};

const struct asn1_decoder rsaprivkey_decoder = {
	.machine = rsaprivkey_machine,
	.machlen = sizeof(rsaprivkey_machine),
	.actions = rsaprivkey_action_table,
};

/* A value no longer than the modulus encoding. */
int rsa_get_part(struct rsa_key *key, const u8 **part, size_t *part_sz, const void *value, size_t vlen,
		 bool need_n)
{
	if (!value || !vlen)
		return -EINVAL;
	if (need_n && !key->n_sz)
		return -EINVAL;
	if (vlen > key->n_sz)
		return -EINVAL;
	*part = (const u8 *)value;
	*part_sz = vlen;
	return 0;
}

} // namespace

int rsa_get_n(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *key = (struct rsa_key *)context;

	if (!value || !vlen)
		return -EINVAL;
	key->n = (const u8 *)value;
	key->n_sz = vlen;
	return 0;
}

int rsa_get_e(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *key = (struct rsa_key *)context;

	return rsa_get_part(key, &key->e, &key->e_sz, value, vlen, true);
}

int rsa_get_d(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *key = (struct rsa_key *)context;

	return rsa_get_part(key, &key->d, &key->d_sz, value, vlen, true);
}

#define RSA_GET_CRT(NAME)                                                                                     \
	int rsa_get_##NAME(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)   \
	{                                                                                                      \
		auto *key = (struct rsa_key *)context;                                                         \
		return rsa_get_part(key, &key->NAME, &key->NAME##_sz, value, vlen, false);                     \
	}

RSA_GET_CRT(p)
RSA_GET_CRT(q)
RSA_GET_CRT(dp)
RSA_GET_CRT(dq)
RSA_GET_CRT(qinv)

int rsa_parse_pub_key(struct rsa_key *rsa_key, const void *key, unsigned int key_len)
{
	return asn1_ber_decoder(&rsapubkey_decoder, rsa_key, (const unsigned char *)key, key_len);
}

int rsa_parse_priv_key(struct rsa_key *rsa_key, const void *key, unsigned int key_len)
{
	return asn1_ber_decoder(&rsaprivkey_decoder, rsa_key, (const unsigned char *)key, key_len);
}
