/*
 * The FIPS module's integrity test: the module's runs are copied out of
 * the running image, every link-time relocation in the copy is undone by
 * a compact byte-code, and an HMAC-SHA256 of the copy is compared with the
 * digest stored at build time. In FIPS mode the module must not serve with
 * its integrity unproven: every failure of the check stops the kernel, not
 * only a mismatch.
 */
#include <crypto/fips_integrity.h>
#include <crypto/fips_module.h>
#include <crypto/hash.h>
#include <vatok/errno.h>
#include <vatok/fips.h>
#include <vatok/panic.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/string.h>

/* The rebuilt image, set once by the start routine's rebuild. */
u8 *canister;
unsigned int canister_image_size;
/* Build outputs of the module; all zero until a build stores them. */
u8 canister_hmac[32];
char canister_hmac_key[17];

/* Short-form relocation codes: type and addend; type -1 marks an invalid code. */
static const struct {
	signed char type;
	signed char addend;
} canister_short_forms[16] = {
	{ 0, 0 }, { 1, -1 }, { 1, -2 }, { 1, -3 }, { 1, 0 }, { 1, -5 }, { 1, -4 }, { 1, 5 },
	{ -1, 0 }, { -1, 0 }, { -1, 0 }, { -1, 0 }, { 2, 0 }, { 1, 7 }, { 2, 4 }, { 1, 6 },
};

struct canister_reloc_state {
	u8 section;
	u8 type;
	u16 symbol;
	s32 pending;
	s32 addend;
	u32 position;
	int prev_section;
};

static int canister_perform_reverse_relocation(struct canister_reloc_state *st, struct canister_section *sections,
						unsigned int nsections, const u64 *symtab, unsigned int nsyms)
{
	struct canister_section *sec;
	u64 Q, P;
	unsigned int width;

	if (st->section >= nsections || st->symbol >= nsyms)
		return -ENOENT;
	sec = &sections[st->section];
	st->position = (st->section == st->prev_section) ? st->position + (u32)st->pending : (u32)st->pending;
	width = st->type == 0 ? 8 : 4;
	/* A field outside its run would write past the copy. */
	if (st->type <= 2 && ((u64)st->position + width > sec->len))
		return -ENOENT;

	Q = symtab[st->symbol] + (u64)(s64)st->addend;
	P = sec->start + st->position;
	u8 *field = sec->copy + st->position;
	switch (st->type) {
	case 0: {
		u64 v;

		memcpy(&v, field, 8);
		v -= Q;
		memcpy(field, &v, 8);
		break;
	}
	case 1: {
		u32 v;

		memcpy(&v, field, 4);
		v += (u32)(P - Q);
		memcpy(field, &v, 4);
		break;
	}
	case 2: {
		u32 v;

		memcpy(&v, field, 4);
		v -= (u32)Q;
		memcpy(field, &v, 4);
		break;
	}
	default:
		pr_err("FIPS(%s): unknown relocation type: %d\n", "canister_perform_reverse_relocation", st->type);
		return -ENOENT;
	}
	st->pending = 0;
	st->prev_section = st->section;
	return 0;
}

int canister_bytecode_run(const u8 *code, size_t len, struct canister_section *sections, unsigned int nsections,
			  const u64 *symtab, unsigned int nsyms)
{
	struct canister_reloc_state st = {};
	size_t i = 0;

	st.prev_section = -1;
	while (i < len) {
		u8 b = code[i];
		unsigned int need = b < 0x40 ? 1 : b < 0x80 ? 2 : b < 0xa0 ? 2 : b < 0xc0 ? 1 : b < 0xd0 ? 2 :
				    b < 0xe0 ? 1 : 4;
		int err = 0;

		/* An instruction cut short by the end is refused rather than read past the end. */
		if (len - i < need)
			return -ENOENT;
		if (b < 0x40) {
			st.pending += b;
		} else if (b < 0x80) {
			st.pending += ((b & 0x3f) << 8) | code[i + 1];
		} else if (b < 0xa0) {
			s32 value = ((b & 0x0f) << 8) | code[i + 1];

			if (b & 0x10)
				st.addend -= value ? value : 4096;
			else
				st.addend += value;
			err = canister_perform_reverse_relocation(&st, sections, nsections, symtab, nsyms);
		} else if (b < 0xc0) {
			s32 value = b & 0x0f;

			if (b & 0x10)
				st.addend -= value ? value : 16;
			else
				st.addend += value;
			err = canister_perform_reverse_relocation(&st, sections, nsections, symtab, nsyms);
		} else if (b < 0xd0) {
			u8 code2 = code[i + 1];

			st.symbol = (u16)(((b & 0x0f) << 4) | (code2 >> 4));
			if (canister_short_forms[code2 & 0x0f].type < 0)
				return -ENOENT;
			st.type = (u8)canister_short_forms[code2 & 0x0f].type;
			st.addend = canister_short_forms[code2 & 0x0f].addend;
			err = canister_perform_reverse_relocation(&st, sections, nsections, symtab, nsyms);
		} else if (b < 0xe0) {
			st.section = (u8)(st.section + (b & 0x0f));
		} else {
			st.type = (b >> 3) & 3;
			st.symbol = (u16)(((b & 7) << 5) | (code[i + 1] >> 3));
			st.addend = ((code[i + 1] & 7) << 16) | (code[i + 2] << 8) | code[i + 3];
			err = canister_perform_reverse_relocation(&st, sections, nsections, symtab, nsyms);
		}
		if (err)
			return err;
		i += need;
	}
	return 0;
}

/*
 * The HMAC of the rebuilt image against the stored digest. Returns 0 with
 * FIPS mode off; in FIPS mode it returns only when the digest matches.
 */
int fips_integrity_check(void)
{
	struct crypto_shash *tfm;
	struct shash_desc *desc;
	u8 digest[32] = {};
	char text[65];
	int err;

	if (!fips_enabled)
		return 0;
	if (!canister) {
		pr_err("FIPS(%s): canister image not found\n", "fips_integrity_check");
		panic("FIPS canister verification failed!");
	}

	tfm = crypto_alloc_shash("hmac(sha256)", 0, 0);
	if (IS_ERR(tfm)) {
		pr_err("FIPS(%s): crypto_alloc_shash failed (%d)\n", "fips_integrity_check", (int)PTR_ERR(tfm));
		panic("FIPS canister verification failed!");
	}
	err = crypto_shash_setkey(tfm, (const u8 *)canister_hmac_key, 16);
	if (err) {
		pr_err("FIPS(%s): crypto_hash_setkey failed (%d)\n", "fips_integrity_check", err);
		panic("FIPS canister verification failed!");
	}
	desc = (struct shash_desc *)kzalloc(sizeof(*desc) + crypto_shash_descsize(tfm), GFP_KERNEL);
	if (!desc)
		panic("FIPS canister verification failed!");
	desc->tfm = tfm;
	err = crypto_shash_digest(desc, canister, canister_image_size, digest);
	kfree_sensitive(desc);
	crypto_free_shash(tfm);
	if (err) {
		pr_err("FIPS(%s): crypto_shash_digest failed (%d)\n", "fips_integrity_check", err);
		panic("FIPS canister verification failed!");
	}

	for (int i = 0; i < 32; i++) {
		static const char digits[] = "0123456789abcdef";

		text[2 * i] = digits[digest[i] >> 4];
		text[2 * i + 1] = digits[digest[i] & 15];
	}
	text[64] = 0;
	_printk("FIPS canister HMAC: %s\n", text);
	memzero_explicit(text, sizeof(text));

	if (memcmp(digest, canister_hmac, sizeof(digest))) {
		memzero_explicit(digest, sizeof(digest));
		panic("FIPS canister verification failed!");
	}
	memzero_explicit(digest, sizeof(digest));
	_printk("FIPS canister verification passed!");
	return 0;
}
