/*
 * The x86 instruction decoder: splits one instruction (at most 15 bytes)
 * into prefixes, REX/VEX/EVEX, opcode, ModRM, SIB, displacement and
 * immediates. A pure function of the bytes and the mode; it reads nothing
 * outside the buffer it is given, takes no lock and allocates nothing.
 */
#ifndef _ASM_X86_INSN_H
#define _ASM_X86_INSN_H

#include <asm/inat.h>

#define MAX_INSN_SIZE 15

struct insn_field {
	union {
		insn_value_t value;
		insn_byte_t bytes[4];
	};
	/* The stage that fills the field has run. */
	unsigned char got;
	unsigned char nbytes;
};

static inline void insn_field_set(struct insn_field *p, insn_value_t v, unsigned char n)
{
	p->value = v;
	p->nbytes = n;
}

static inline void insn_set_byte(struct insn_field *p, unsigned char n, insn_byte_t v)
{
	p->bytes[n] = v;
}

struct insn {
	struct insn_field prefixes; /* up to four legacy prefixes; bytes[3] is the last one seen */
	struct insn_field rex_prefix;
	struct insn_field vex_prefix; /* VEX or EVEX bytes; a 2-byte VEX gets a third byte */
	struct insn_field opcode;
	struct insn_field modrm;
	struct insn_field sib;
	struct insn_field displacement;
	union {
		struct insn_field immediate;
		struct insn_field moffset1;
		struct insn_field immediate1;
	};
	union {
		struct insn_field moffset2;
		struct insn_field immediate2;
	};

	int emulate_prefix_size;
	insn_attr_t attr;
	unsigned char opnd_bytes;
	unsigned char addr_bytes;
	unsigned char length;
	unsigned char x86_64;

	const insn_byte_t *kaddr;
	const insn_byte_t *end_kaddr;
	const insn_byte_t *next_byte;
};

enum insn_mode {
	INSN_MODE_32 = 0,
	INSN_MODE_64 = 1,
	INSN_MODE_KERN = 2,
	INSN_NUM_MODES,
};

#define X86_MODRM_MOD(modrm) (((modrm) & 0xc0) >> 6)
#define X86_MODRM_REG(modrm) (((modrm) & 0x38) >> 3)
#define X86_MODRM_RM(modrm) ((modrm) & 0x07)

#define X86_SIB_SCALE(sib) (((sib) & 0xc0) >> 6)
#define X86_SIB_INDEX(sib) (((sib) & 0x38) >> 3)
#define X86_SIB_BASE(sib) ((sib) & 0x07)

#define X86_REX_W(rex) ((rex) & 8)
#define X86_REX_R(rex) ((rex) & 4)
#define X86_REX_X(rex) ((rex) & 2)
#define X86_REX_B(rex) ((rex) & 1)

#define X86_VEX_W(vex) ((vex) & 0x80) /* in the third byte */
#define X86_VEX_R(vex) ((vex) & 0x80) /* in the second byte */
#define X86_VEX_X(vex) ((vex) & 0x40)
#define X86_VEX_B(vex) ((vex) & 0x20)
#define X86_VEX_L(vex) ((vex) & 0x04)
#define X86_VEX3_M(vex) ((vex) & 0x1f)
#define X86_EVEX_M(vex) ((vex) & 0x07)
#define X86_VEX_P(vex) ((vex) & 0x03)
#define X86_VEX_V(vex) (((vex) & 0x78) >> 3)

void insn_init(struct insn *insn, const void *kaddr, int buf_len, int x86_64);
[[nodiscard]] int insn_get_prefixes(struct insn *insn);
[[nodiscard]] int insn_get_opcode(struct insn *insn);
[[nodiscard]] int insn_get_modrm(struct insn *insn);
[[nodiscard]] int insn_get_sib(struct insn *insn);
[[nodiscard]] int insn_get_displacement(struct insn *insn);
[[nodiscard]] int insn_get_immediate(struct insn *insn);
[[nodiscard]] int insn_get_length(struct insn *insn);
[[nodiscard]] int insn_decode(struct insn *insn, const void *kaddr, int buf_len, enum insn_mode m);
[[nodiscard]] int insn_rip_relative(struct insn *insn);

#define insn_decode_kernel(insn, kaddr) insn_decode(insn, kaddr, MAX_INSN_SIZE, INSN_MODE_KERN)

static inline bool insn_is_avx(const struct insn *insn)
{
	return insn->vex_prefix.value != 0;
}

static inline bool insn_is_evex(const struct insn *insn)
{
	return insn->vex_prefix.nbytes == 4;
}

static inline bool insn_has_emulate_prefix(const struct insn *insn)
{
	return insn->emulate_prefix_size != 0;
}

static inline insn_byte_t insn_vex_m_bits(const struct insn *insn)
{
	if (insn->vex_prefix.nbytes == 2) /* the 2-byte form implies the 0F map */
		return 1;
	if (insn->vex_prefix.nbytes == 4)
		return X86_EVEX_M(insn->vex_prefix.bytes[1]);
	return X86_VEX3_M(insn->vex_prefix.bytes[1]);
}

static inline insn_byte_t insn_vex_p_bits(const struct insn *insn)
{
	if (insn->vex_prefix.nbytes == 2)
		return X86_VEX_P(insn->vex_prefix.bytes[1]);
	return X86_VEX_P(insn->vex_prefix.bytes[2]);
}

static inline insn_byte_t insn_vex_w_bit(const struct insn *insn)
{
	if (insn->vex_prefix.nbytes < 3)
		return 0;
	return X86_VEX_W(insn->vex_prefix.bytes[2]) ? 1 : 0;
}

/* The last-prefix id that selects SIMD variants: VEX.pp, or the last legacy prefix. */
static inline int insn_last_prefix_id(const struct insn *insn)
{
	if (insn_is_avx(insn))
		return insn_vex_p_bits(insn);
	if (insn->prefixes.bytes[3])
		return inat_get_last_prefix_id(insn->prefixes.bytes[3]);
	return 0;
}

static inline int insn_offset_rex_prefix(const struct insn *insn)
{
	return insn->prefixes.nbytes;
}
static inline int insn_offset_vex_prefix(const struct insn *insn)
{
	return insn_offset_rex_prefix(insn) + insn->rex_prefix.nbytes;
}
static inline int insn_offset_opcode(const struct insn *insn)
{
	return insn_offset_vex_prefix(insn) + insn->vex_prefix.nbytes;
}
static inline int insn_offset_modrm(const struct insn *insn)
{
	return insn_offset_opcode(insn) + insn->opcode.nbytes;
}
static inline int insn_offset_sib(const struct insn *insn)
{
	return insn_offset_modrm(insn) + insn->modrm.nbytes;
}
static inline int insn_offset_displacement(const struct insn *insn)
{
	return insn_offset_sib(insn) + insn->sib.nbytes;
}
static inline int insn_offset_immediate(const struct insn *insn)
{
	return insn_offset_displacement(insn) + insn->displacement.nbytes;
}

#endif
