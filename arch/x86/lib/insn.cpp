/*
 * The x86 instruction decoder. Each stage runs the stages before it on
 * demand and marks itself done in its field's `got`; a stage that fails
 * leaves `got` clear. Every read checks the remaining bytes first, and the
 * buffer is never taken as longer than MAX_INSN_SIZE, so no input can make
 * the decoder read past the fifteenth byte or past the buffer's end.
 */
#include <asm/insn.h>
#include <vatok/errno.h>
#include <vatok/string.h>

/* Instruction-emulation prefixes: ud2 followed by a hypervisor's tag. */
static const insn_byte_t xen_prefix[] = { 0x0f, 0x0b, 'x', 'e', 'n' };
static const insn_byte_t kvm_prefix[] = { 0x0f, 0x0b, 'k', 'v', 'm' };
#define EMULATE_PREFIX_SIZE 5

static inline long insn_bytes_left(const struct insn *insn)
{
	return insn->end_kaddr - insn->next_byte;
}

/* Reads `width` bytes at `off` past the read position, little-endian, without consuming them. */
static bool insn_peek(const struct insn *insn, int off, int width, u32 *out)
{
	if (insn_bytes_left(insn) < off + width)
		return false;
	u32 v = 0;
	for (int i = width - 1; i >= 0; i--)
		v = (v << 8) | insn->next_byte[off + i];
	*out = v;
	return true;
}

/* Consumes `width` (1, 2 or 4) bytes and sign-extends them. */
static bool insn_fetch_signed(struct insn *insn, int width, insn_value_t *out)
{
	u32 v;
	if (!insn_peek(insn, 0, width, &v))
		return false;
	insn->next_byte += width;
	switch (width) {
	case 1:
		*out = (s8)v;
		break;
	case 2:
		*out = (s16)v;
		break;
	default:
		*out = (s32)v;
		break;
	}
	return true;
}

void insn_init(struct insn *insn, const void *kaddr, int buf_len, int x86_64)
{
	if (buf_len > MAX_INSN_SIZE)
		buf_len = MAX_INSN_SIZE;
	if (buf_len < 0)
		buf_len = 0;
	memset(insn, 0, sizeof(*insn));
	insn->kaddr = static_cast<const insn_byte_t *>(kaddr);
	insn->end_kaddr = insn->kaddr + buf_len;
	insn->next_byte = insn->kaddr;
	insn->x86_64 = x86_64 ? 1 : 0;
	insn->opnd_bytes = 4;
	insn->addr_bytes = x86_64 ? 8 : 4;
}

static int insn_match_emulate_prefix(struct insn *insn, const insn_byte_t *prefix)
{
	if (insn_bytes_left(insn) < EMULATE_PREFIX_SIZE)
		return 0;
	if (memcmp(insn->next_byte, prefix, EMULATE_PREFIX_SIZE) != 0)
		return 0;
	insn->emulate_prefix_size = EMULATE_PREFIX_SIZE;
	insn->next_byte += EMULATE_PREFIX_SIZE;
	return 1;
}

int insn_get_prefixes(struct insn *insn)
{
	struct insn_field *prefixes = &insn->prefixes;
	if (prefixes->got)
		return 0;

	if (!insn_match_emulate_prefix(insn, xen_prefix))
		insn_match_emulate_prefix(insn, kvm_prefix);

	int nb = 0;
	insn_byte_t lb = 0;
	u32 b;
	if (!insn_peek(insn, 0, 1, &b))
		return -ENODATA;
	insn_attr_t attr = inat_get_opcode_attribute(b);
	while (inat_is_legacy_prefix(attr)) {
		bool seen = false;
		for (int i = 0; i < nb; i++) {
			if (prefixes->bytes[i] == b) {
				seen = true;
				break;
			}
		}
		if (!seen) {
			/* A fifth distinct prefix is left to the opcode stage. */
			if (nb == 4)
				break;
			prefixes->bytes[nb++] = b;
			if (inat_is_address_size_prefix(attr))
				insn->addr_bytes ^= insn->x86_64 ? 12 : 6;
			else if (inat_is_operand_size_prefix(attr))
				insn->opnd_bytes ^= 6;
		}
		prefixes->nbytes++;
		insn->next_byte++;
		lb = b;
		if (!insn_peek(insn, 0, 1, &b))
			return -ENODATA;
		attr = inat_get_opcode_attribute(b);
	}

	/* bytes[3] always holds the last prefix, which selects SIMD variants. */
	if (lb && lb != prefixes->bytes[3]) {
		if (prefixes->bytes[3]) {
			insn_byte_t other = prefixes->bytes[3];
			for (int i = 0; i < nb; i++)
				if (prefixes->bytes[i] == lb)
					prefixes->bytes[i] = other;
		}
		prefixes->bytes[3] = lb;
	}

	if (insn->x86_64) {
		if (!insn_peek(insn, 0, 1, &b))
			return -ENODATA;
		attr = inat_get_opcode_attribute(b);
		if (inat_is_rex_prefix(attr)) {
			insn_field_set(&insn->rex_prefix, b, 1);
			insn->next_byte++;
			if (X86_REX_W(b))
				insn->opnd_bytes = 8;
		}
	}
	insn->rex_prefix.got = 1;

	if (!insn_peek(insn, 0, 1, &b))
		return -ENODATA;
	attr = inat_get_opcode_attribute(b);
	if (inat_is_vex_prefix(attr)) {
		u32 b2;
		if (!insn_peek(insn, 1, 1, &b2))
			return -ENODATA;
		/* Outside 64-bit mode C4, C5 and 62 are also LES, LDS and BOUND, told apart by ModRM.mod. */
		if (!insn->x86_64 && (b2 & 0xc0) != 0xc0)
			goto vex_end;
		struct insn_field *vex = &insn->vex_prefix;
		vex->bytes[0] = b;
		vex->bytes[1] = b2;
		if (inat_is_evex_prefix(attr) || inat_is_vex3_prefix(attr)) {
			int n = inat_is_evex_prefix(attr) ? 4 : 3;
			u32 rest;
			if (!insn_peek(insn, 2, n - 2, &rest))
				return -ENODATA;
			vex->bytes[2] = rest & 0xff;
			if (n == 4)
				vex->bytes[3] = (rest >> 8) & 0xff;
			vex->nbytes = n;
			insn->next_byte += n;
			if (insn->x86_64 && X86_VEX_W(vex->bytes[2]))
				insn->opnd_bytes = 8;
		} else {
			/* The two-byte form: synthesise a third byte with W clear. */
			vex->bytes[2] = b2 & 0x7f;
			vex->nbytes = 2;
			insn->next_byte += 2;
		}
	}
vex_end:
	insn->vex_prefix.got = 1;
	prefixes->got = 1;
	return 0;
}

int insn_get_opcode(struct insn *insn)
{
	struct insn_field *opcode = &insn->opcode;
	if (opcode->got)
		return 0;
	int ret = insn_get_prefixes(insn);
	if (ret)
		return ret;

	insn_value_t op;
	if (!insn_fetch_signed(insn, 1, &op))
		return -ENODATA;
	opcode->bytes[0] = op & 0xff;
	opcode->nbytes = 1;

	if (insn_is_avx(insn)) {
		insn->attr = inat_get_avx_attribute(op & 0xff, insn_vex_m_bits(insn), insn_vex_p_bits(insn));
		if ((inat_must_evex(insn->attr) && !insn_is_evex(insn)) ||
		    (!inat_accept_vex(insn->attr) && !inat_is_group(insn->attr))) {
			insn->attr = 0;
			return -EINVAL;
		}
		opcode->got = 1;
		return 0;
	}

	insn->attr = inat_get_opcode_attribute(op & 0xff);
	while (inat_is_escape(insn->attr)) {
		if (opcode->nbytes >= 3) { /* cannot happen with a sound map; keeps the bytes[] bound */
			insn->attr = 0;
			return -EINVAL;
		}
		if (!insn_fetch_signed(insn, 1, &op))
			return -ENODATA;
		opcode->bytes[opcode->nbytes++] = op & 0xff;
		insn->attr = inat_get_escape_attribute(op & 0xff, insn_last_prefix_id(insn), insn->attr);
	}
	if (inat_must_vex(insn->attr)) {
		insn->attr = 0;
		return -EINVAL;
	}
	opcode->got = 1;
	return 0;
}

int insn_get_modrm(struct insn *insn)
{
	struct insn_field *modrm = &insn->modrm;
	if (modrm->got)
		return 0;
	int ret = insn_get_opcode(insn);
	if (ret)
		return ret;

	if (inat_has_modrm(insn->attr)) {
		insn_value_t mod;
		if (!insn_fetch_signed(insn, 1, &mod))
			return -ENODATA;
		insn_field_set(modrm, mod & 0xff, 1);
		if (inat_is_group(insn->attr)) {
			insn->attr = inat_get_group_attribute(mod & 0xff, insn_last_prefix_id(insn), insn->attr);
			if (insn_is_avx(insn) && !inat_accept_vex(insn->attr)) {
				insn->attr = 0;
				return -EINVAL;
			}
		}
	}
	if (insn->x86_64 && inat_is_force64(insn->attr))
		insn->opnd_bytes = 8;
	modrm->got = 1;
	return 0;
}

int insn_rip_relative(struct insn *insn)
{
	if (!insn->x86_64)
		return 0;
	if (!insn->modrm.got && insn_get_modrm(insn))
		return 0;
	return insn->modrm.nbytes && (insn->modrm.bytes[0] & 0xc7) == 0x05;
}

int insn_get_sib(struct insn *insn)
{
	if (insn->sib.got)
		return 0;
	int ret = insn_get_modrm(insn);
	if (ret)
		return ret;

	if (insn->modrm.nbytes) {
		insn_byte_t m = insn->modrm.bytes[0];
		if (insn->addr_bytes != 2 && X86_MODRM_MOD(m) != 3 && X86_MODRM_RM(m) == 4) {
			insn_value_t sib;
			if (!insn_fetch_signed(insn, 1, &sib))
				return -ENODATA;
			insn_field_set(&insn->sib, sib & 0xff, 1);
		}
	}
	insn->sib.got = 1;
	return 0;
}

int insn_get_displacement(struct insn *insn)
{
	struct insn_field *disp = &insn->displacement;
	if (disp->got)
		return 0;
	int ret = insn_get_sib(insn);
	if (ret)
		return ret;

	if (insn->modrm.nbytes) {
		insn_byte_t m = insn->modrm.bytes[0];
		int mod = X86_MODRM_MOD(m), rm = X86_MODRM_RM(m);
		int width = 0;
		if (mod == 1) {
			width = 1;
		} else if (insn->addr_bytes == 2) {
			if ((mod == 0 && rm == 6) || mod == 2)
				width = 2;
		} else {
			bool sib_base5 = insn->sib.nbytes && X86_SIB_BASE(insn->sib.bytes[0]) == 5;
			if ((mod == 0 && rm == 5) || mod == 2 || (mod == 0 && sib_base5))
				width = 4;
		}
		if (width) {
			insn_value_t v;
			if (!insn_fetch_signed(insn, width, &v))
				return -ENODATA;
			insn_field_set(disp, v, width);
		}
	}
	disp->got = 1;
	return 0;
}

static bool insn_fetch_field(struct insn *insn, struct insn_field *f, int width)
{
	insn_value_t v;
	if (!insn_fetch_signed(insn, width, &v))
		return false;
	insn_field_set(f, v, width);
	return true;
}

static int insn_get_moffset(struct insn *insn)
{
	switch (insn->addr_bytes) {
	case 2:
		return insn_fetch_field(insn, &insn->moffset1, 2) ? 0 : -ENODATA;
	case 4:
		return insn_fetch_field(insn, &insn->moffset1, 4) ? 0 : -ENODATA;
	case 8:
		if (!insn_fetch_field(insn, &insn->moffset1, 4) || !insn_fetch_field(insn, &insn->moffset2, 4))
			return -ENODATA;
		insn->moffset2.got = 1;
		return 0;
	default:
		return -ENODATA;
	}
}

static int insn_get_immediate_by_kind(struct insn *insn)
{
	switch (inat_immediate_size(insn->attr)) {
	case INAT_IMM_BYTE:
		return insn_fetch_field(insn, &insn->immediate, 1) ? 0 : -ENODATA;
	case INAT_IMM_WORD:
		return insn_fetch_field(insn, &insn->immediate, 2) ? 0 : -ENODATA;
	case INAT_IMM_DWORD:
		return insn_fetch_field(insn, &insn->immediate, 4) ? 0 : -ENODATA;
	case INAT_IMM_QWORD:
		if (!insn_fetch_field(insn, &insn->immediate1, 4) || !insn_fetch_field(insn, &insn->immediate2, 4))
			return -ENODATA;
		return 0;
	case INAT_IMM_PTR:
		/* Offset by operand size, then a 16-bit selector. */
		if (insn->opnd_bytes != 2 && insn->opnd_bytes != 4)
			return -ENODATA;
		if (!insn_fetch_field(insn, &insn->immediate1, insn->opnd_bytes) ||
		    !insn_fetch_field(insn, &insn->immediate2, 2))
			return -ENODATA;
		return 0;
	case INAT_IMM_VWORD32:
		if (insn->opnd_bytes == 2)
			return insn_fetch_field(insn, &insn->immediate, 2) ? 0 : -ENODATA;
		if (insn->opnd_bytes == 4 || insn->opnd_bytes == 8)
			return insn_fetch_field(insn, &insn->immediate, 4) ? 0 : -ENODATA;
		return -ENODATA;
	case INAT_IMM_VWORD:
		if (insn->opnd_bytes == 2 || insn->opnd_bytes == 4)
			return insn_fetch_field(insn, &insn->immediate, insn->opnd_bytes) ? 0 : -ENODATA;
		if (insn->opnd_bytes == 8) {
			if (!insn_fetch_field(insn, &insn->immediate1, 4) ||
			    !insn_fetch_field(insn, &insn->immediate2, 4))
				return -ENODATA;
			return 0;
		}
		return -ENODATA;
	default:
		return 0;
	}
}

int insn_get_immediate(struct insn *insn)
{
	if (insn->immediate.got)
		return 0;
	int ret = insn_get_displacement(insn);
	if (ret)
		return ret;

	if (inat_has_moffset(insn->attr))
		ret = insn_get_moffset(insn);
	else if (inat_has_immediate(insn->attr))
		ret = insn_get_immediate_by_kind(insn);
	if (ret)
		return ret;
	if (inat_has_second_immediate(insn->attr) && !insn_fetch_field(insn, &insn->immediate2, 1))
		return -ENODATA;
	insn->immediate.got = 1;
	return 0;
}

int insn_get_length(struct insn *insn)
{
	if (insn->length)
		return 0;
	int ret = insn_get_immediate(insn);
	if (ret)
		return ret;
	insn->length = (unsigned char)(insn->next_byte - insn->kaddr);
	return 0;
}

static bool insn_complete(const struct insn *insn)
{
	return insn->opcode.got && insn->modrm.got && insn->sib.got && insn->displacement.got &&
	       insn->immediate.got;
}

int insn_decode(struct insn *insn, const void *kaddr, int buf_len, enum insn_mode m)
{
	insn_init(insn, kaddr, buf_len, m == INSN_MODE_64 || m == INSN_MODE_KERN);
	int ret = insn_get_length(insn);
	if (ret)
		return ret;
	if (!insn_complete(insn))
		return -EINVAL;
	return 0;
}
