/*
 * Asymmetric key identifiers: building them from two parts, exact and
 * tail comparison, conversion from the hexadecimal of search texts, and
 * the "ex:", "id:" and "dn:" match forms. Also the registry of payload
 * parsers and the preparse that asks them in turn.
 */
#include <keys/asymmetric-parser.h>
#include <keys/asymmetric-subtype.h>
#include <keys/asymmetric-type.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/hexdump.h>
#include <vatok/key.h>
#include <vatok/module.h>
#include <vatok/printk.h>
#include <vatok/rwsem.h>
#include <vatok/slab.h>
#include <vatok/string.h>

struct asymmetric_key_id *asymmetric_key_generate_id(const void *val_1, size_t len_1, const void *val_2,
						     size_t len_2)
{
	size_t len;

	if (__builtin_add_overflow(len_1, len_2, &len) || len > 0xffff)
		return (struct asymmetric_key_id *)ERR_PTR(-EINVAL);
	auto *kid = (struct asymmetric_key_id *)kmalloc(sizeof(struct asymmetric_key_id) + len, GFP_KERNEL);
	if (!kid)
		return (struct asymmetric_key_id *)ERR_PTR(-ENOMEM);
	kid->len = (unsigned short)len;
	if (len_1)
		memcpy(kid->data, val_1, len_1);
	if (len_2)
		memcpy(kid->data + len_1, val_2, len_2);
	return kid;
}

bool asymmetric_key_id_same(const struct asymmetric_key_id *kid1, const struct asymmetric_key_id *kid2)
{
	if (!kid1 || !kid2)
		return false;
	if (kid1->len != kid2->len)
		return false;
	return memcmp(kid1->data, kid2->data, kid1->len) == 0;
}

bool asymmetric_key_id_partial(const struct asymmetric_key_id *kid1, const struct asymmetric_key_id *kid2)
{
	if (!kid1 || !kid2)
		return false;
	if (kid1->len < kid2->len)
		return false;
	return memcmp(kid1->data + (kid1->len - kid2->len), kid2->data, kid2->len) == 0;
}

int __asymmetric_key_hex_to_key_id(const char *id, struct asymmetric_key_id *match_id, size_t hexlen)
{
	match_id->len = (unsigned short)hexlen;
	return hex2bin(match_id->data, id, hexlen);
}

struct asymmetric_key_id *asymmetric_key_hex_to_key_id(const char *id)
{
	size_t asciihexlen = strlen(id);

	if (asciihexlen & 1)
		return (struct asymmetric_key_id *)ERR_PTR(-EINVAL);
	size_t hexlen = asciihexlen / 2;
	if (!hexlen || hexlen > 0xffff)
		return (struct asymmetric_key_id *)ERR_PTR(-EINVAL);
	auto *match_id = (struct asymmetric_key_id *)kmalloc(sizeof(struct asymmetric_key_id) + hexlen, GFP_KERNEL);
	if (!match_id)
		return (struct asymmetric_key_id *)ERR_PTR(-ENOMEM);
	if (__asymmetric_key_hex_to_key_id(id, match_id, hexlen) < 0) {
		kfree(match_id);
		return (struct asymmetric_key_id *)ERR_PTR(-EINVAL);
	}
	return match_id;
}

namespace {

const struct {
	char prefix[4];
	enum asymmetric_key_match kind;
} match_forms[] = {
	{ "ex:", ASYMMETRIC_MATCH_EXACT },
	{ "id:", ASYMMETRIC_MATCH_PARTIAL },
	{ "dn:", ASYMMETRIC_MATCH_NAME },
};

} // namespace

int asymmetric_key_parse_match(const char *spec, enum asymmetric_key_match *kind, struct asymmetric_key_id **id)
{
	*id = nullptr;
	if (!spec || !*spec)
		return -EINVAL;
	for (const auto &f : match_forms) {
		if (strncmp(spec, f.prefix, 3) != 0)
			continue;
		struct asymmetric_key_id *match_id = asymmetric_key_hex_to_key_id(spec + 3);
		if (IS_ERR(match_id))
			return PTR_ERR(match_id);
		*kind = f.kind;
		*id = match_id;
		return 0;
	}
	*kind = ASYMMETRIC_MATCH_DESCRIPTION;
	return 0;
}

bool asymmetric_key_ids_match(const struct asymmetric_key_ids *kids, enum asymmetric_key_match kind,
			      const struct asymmetric_key_id *id)
{
	auto kid = [kids](int i) { return (const struct asymmetric_key_id *)kids->id[i]; };

	if (!kids || !id)
		return false;
	switch (kind) {
	case ASYMMETRIC_MATCH_EXACT:
		return asymmetric_key_id_same(kid(0), id) || asymmetric_key_id_same(kid(1), id);
	case ASYMMETRIC_MATCH_PARTIAL:
		return asymmetric_key_id_partial(kid(0), id) || asymmetric_key_id_partial(kid(1), id);
	case ASYMMETRIC_MATCH_NAME:
		return asymmetric_key_id_same(kid(2), id);
	default:
		return false;
	}
}

/* Parsers in registration order; preparses read the list, registrations write it. */
static LIST_HEAD(asymmetric_key_parsers);
static DECLARE_RWSEM(asymmetric_key_parsers_sem);

int register_asymmetric_key_parser(struct asymmetric_key_parser *parser)
{
	struct asymmetric_key_parser *cursor;
	rwsem_write_guard g(&asymmetric_key_parsers_sem);

	list_for_each_entry(cursor, &asymmetric_key_parsers, link) {
		if (strcmp(cursor->name, parser->name) == 0) {
			pr_err("Asymmetric key parser '%s' already registered\n", parser->name);
			return -EEXIST;
		}
	}
	list_add_tail(&parser->link, &asymmetric_key_parsers);
	pr_notice("Asymmetric key parser '%s' registered\n", parser->name);
	return 0;
}

void unregister_asymmetric_key_parser(struct asymmetric_key_parser *parser)
{
	{
		rwsem_write_guard g(&asymmetric_key_parsers_sem);
		list_del(&parser->link);
	}
	pr_notice("Asymmetric key parser '%s' unregistered\n", parser->name);
}

/* May sleep: parsers allocate and check signatures; several preparses may run at once. */
int asymmetric_key_preparse(struct key_preparsed_payload *prep)
{
	struct asymmetric_key_parser *parser;
	int ret;

	if (prep->datalen == 0)
		return -EINVAL;

	rwsem_read_guard g(&asymmetric_key_parsers_sem);
	ret = -EBADMSG;
	list_for_each_entry(parser, &asymmetric_key_parsers, link) {
		pr_debug("Trying parser '%s'\n", parser->name);
		ret = parser->parse(prep);
		if (ret != -EBADMSG) {
			pr_debug("Parser recognised the format (ret %d)\n", ret);
			break;
		}
	}
	return ret;
}

static void asymmetric_key_free_kids(struct asymmetric_key_ids *kids)
{
	if (kids) {
		for (void *id : kids->id)
			kfree(id);
		kfree(kids);
	}
}

void asymmetric_key_free_preparse(struct key_preparsed_payload *prep)
{
	auto *subtype = (struct asymmetric_key_subtype *)prep->payload.data[asym_subtype];
	auto *kids = (struct asymmetric_key_ids *)prep->payload.data[asym_key_ids];

	if (subtype) {
		subtype->destroy(prep->payload.data[asym_crypto], prep->payload.data[asym_auth]);
		module_put(subtype->owner);
	}
	asymmetric_key_free_kids(kids);
	kfree(prep->description);
}
