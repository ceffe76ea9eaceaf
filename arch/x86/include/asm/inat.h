/*
 * Opcode attributes of the x86 instruction decoder: one 32-bit word per
 * opcode, looked up in tables generated at build time from the opcode map
 * (arch/x86/lib/x86-opcode-map.txt).
 */
#ifndef _ASM_X86_INAT_H
#define _ASM_X86_INAT_H

#include <vatok/types.h>

typedef u32 insn_attr_t;
typedef u8 insn_byte_t;
typedef s32 insn_value_t;

#define INAT_OPCODE_TABLE_SIZE 256
#define INAT_GROUP_TABLE_SIZE 8

/* Prefix ids (bits 3:0). */
#define INAT_PFX_OPNDSZ 1 /* 0x66 */
#define INAT_PFX_REPE 2 /* 0xF3 */
#define INAT_PFX_REPNE 3 /* 0xF2 */
#define INAT_PFX_LOCK 4 /* 0xF0 */
#define INAT_PFX_CS 5 /* 0x2E */
#define INAT_PFX_DS 6 /* 0x3E */
#define INAT_PFX_ES 7 /* 0x26 */
#define INAT_PFX_FS 8 /* 0x64 */
#define INAT_PFX_GS 9 /* 0x65 */
#define INAT_PFX_SS 10 /* 0x36 */
#define INAT_PFX_ADDRSZ 11 /* 0x67 */
#define INAT_PFX_REX 12 /* 0x40 to 0x4F */
#define INAT_PFX_VEX2 13 /* 0xC5 */
#define INAT_PFX_VEX3 14 /* 0xC4 */
#define INAT_PFX_EVEX 15 /* 0x62 */
#define INAT_LSTPFX_MAX 3
#define INAT_LGCPFX_MAX 11

#define INAT_PFX_BITS 4
#define INAT_PFX_MASK ((1u << INAT_PFX_BITS) - 1)
#define INAT_ESC_OFFS 4
#define INAT_ESC_BITS 2
#define INAT_ESC_MAX ((1 << INAT_ESC_BITS) - 1)
#define INAT_ESC_MASK (INAT_ESC_MAX << INAT_ESC_OFFS)
#define INAT_GRP_OFFS 6
#define INAT_GRP_BITS 5
#define INAT_GRP_MAX ((1 << INAT_GRP_BITS) - 1)
#define INAT_GRP_MASK (INAT_GRP_MAX << INAT_GRP_OFFS)
#define INAT_IMM_OFFS 11
#define INAT_IMM_BITS 3
#define INAT_IMM_MASK (((1 << INAT_IMM_BITS) - 1) << INAT_IMM_OFFS)

/* Immediate kinds (bits 13:11). */
#define INAT_IMM_BYTE 1
#define INAT_IMM_WORD 2
#define INAT_IMM_DWORD 3
#define INAT_IMM_QWORD 4
#define INAT_IMM_PTR 5
#define INAT_IMM_VWORD32 6
#define INAT_IMM_VWORD 7

#define INAT_MODRM (1u << 14)
#define INAT_FORCE64 (1u << 15)
#define INAT_SCNDIMM (1u << 16)
#define INAT_MOFFSET (1u << 17)
#define INAT_VARIANT (1u << 18)
#define INAT_VEXOK (1u << 19)
#define INAT_VEXONLY (1u << 20)
#define INAT_EVEXONLY (1u << 21)

#define X86_VEX_M_MAX 0x1f

extern const insn_attr_t inat_primary_table[INAT_OPCODE_TABLE_SIZE];
extern const insn_attr_t *const inat_escape_tables[INAT_ESC_MAX + 1][INAT_LSTPFX_MAX + 1];
extern const insn_attr_t *const inat_group_tables[INAT_GRP_MAX + 1][INAT_LSTPFX_MAX + 1];
extern const insn_attr_t *const inat_avx_tables[X86_VEX_M_MAX + 1][INAT_LSTPFX_MAX + 1];

insn_attr_t inat_get_opcode_attribute(insn_byte_t opcode);
int inat_get_last_prefix_id(insn_byte_t last_pfx);
insn_attr_t inat_get_escape_attribute(insn_byte_t opcode, int lpfx_id, insn_attr_t esc_attr);
insn_attr_t inat_get_group_attribute(insn_byte_t modrm, int lpfx_id, insn_attr_t grp_attr);
insn_attr_t inat_get_avx_attribute(insn_byte_t opcode, insn_byte_t vex_m, insn_byte_t vex_pp);

static inline int inat_prefix_id(insn_attr_t attr)
{
	return attr & INAT_PFX_MASK;
}
static inline bool inat_is_legacy_prefix(insn_attr_t attr)
{
	int id = inat_prefix_id(attr);
	return id > 0 && id <= INAT_LGCPFX_MAX;
}
static inline bool inat_is_address_size_prefix(insn_attr_t attr)
{
	return inat_prefix_id(attr) == INAT_PFX_ADDRSZ;
}
static inline bool inat_is_operand_size_prefix(insn_attr_t attr)
{
	return inat_prefix_id(attr) == INAT_PFX_OPNDSZ;
}
static inline bool inat_is_rex_prefix(insn_attr_t attr)
{
	return inat_prefix_id(attr) == INAT_PFX_REX;
}
static inline bool inat_last_prefix_id(insn_attr_t attr)
{
	return inat_prefix_id(attr) <= INAT_LSTPFX_MAX;
}
static inline bool inat_is_vex_prefix(insn_attr_t attr)
{
	int id = inat_prefix_id(attr);
	return id >= INAT_PFX_VEX2 && id <= INAT_PFX_EVEX;
}
static inline bool inat_is_evex_prefix(insn_attr_t attr)
{
	return inat_prefix_id(attr) == INAT_PFX_EVEX;
}
static inline bool inat_is_vex3_prefix(insn_attr_t attr)
{
	return inat_prefix_id(attr) == INAT_PFX_VEX3;
}
static inline bool inat_is_escape(insn_attr_t attr)
{
	return attr & INAT_ESC_MASK;
}
static inline int inat_escape_id(insn_attr_t attr)
{
	return (attr & INAT_ESC_MASK) >> INAT_ESC_OFFS;
}
static inline bool inat_is_group(insn_attr_t attr)
{
	return attr & INAT_GRP_MASK;
}
static inline int inat_group_id(insn_attr_t attr)
{
	return (attr & INAT_GRP_MASK) >> INAT_GRP_OFFS;
}
static inline insn_attr_t inat_group_common_attribute(insn_attr_t attr)
{
	return attr & ~INAT_GRP_MASK;
}
static inline bool inat_has_immediate(insn_attr_t attr)
{
	return attr & INAT_IMM_MASK;
}
static inline int inat_immediate_size(insn_attr_t attr)
{
	return (attr & INAT_IMM_MASK) >> INAT_IMM_OFFS;
}
static inline bool inat_has_modrm(insn_attr_t attr)
{
	return attr & INAT_MODRM;
}
static inline bool inat_is_force64(insn_attr_t attr)
{
	return attr & INAT_FORCE64;
}
static inline bool inat_has_second_immediate(insn_attr_t attr)
{
	return attr & INAT_SCNDIMM;
}
static inline bool inat_has_moffset(insn_attr_t attr)
{
	return attr & INAT_MOFFSET;
}
static inline bool inat_has_variant(insn_attr_t attr)
{
	return attr & INAT_VARIANT;
}
static inline bool inat_accept_vex(insn_attr_t attr)
{
	return attr & INAT_VEXOK;
}
static inline bool inat_must_vex(insn_attr_t attr)
{
	return attr & (INAT_VEXONLY | INAT_EVEXONLY);
}
static inline bool inat_must_evex(insn_attr_t attr)
{
	return attr & INAT_EVEXONLY;
}

#endif
