/*
 * Operand and address evaluation for instruction emulators: which saved
 * register a ModRM or SIB field names, the effective and linear address of
 * a memory operand under 16-, 32- and 64-bit addressing, segment bases and
 * limits from the GDT, the code segment's default sizes, and the MMIO access
 * of MOV-type instructions. Errors are returned, never raised.
 */
#include <asm/insn-eval.h>
#include <asm/msr-index.h>
#include <asm/processor-flags.h>
#include <asm/segment.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/stddef.h>


static const int pt_regoff[] = {
	offsetof(struct pt_regs, ax), offsetof(struct pt_regs, cx), offsetof(struct pt_regs, dx),
	offsetof(struct pt_regs, bx), offsetof(struct pt_regs, sp), offsetof(struct pt_regs, bp),
	offsetof(struct pt_regs, si), offsetof(struct pt_regs, di), offsetof(struct pt_regs, r8),
	offsetof(struct pt_regs, r9), offsetof(struct pt_regs, r10), offsetof(struct pt_regs, r11),
	offsetof(struct pt_regs, r12), offsetof(struct pt_regs, r13), offsetof(struct pt_regs, r14),
	offsetof(struct pt_regs, r15),
};

static bool regs_user_mode(const struct pt_regs *regs)
{
	return (regs->cs & 3) != 0;
}

/* Kernel mode, or user mode in the 64-bit user code segment. */
static bool any_64bit_mode(const struct pt_regs *regs)
{
	return !regs_user_mode(regs) || regs->cs == __USER_CS;
}

static unsigned long regs_get_register(const struct pt_regs *regs, int off)
{
	if (off < 0 || off > (int)offsetof(struct pt_regs, ss))
		return 0;
	return *(const unsigned long *)((const char *)regs + off);
}

static u32 desc_base(const struct desc_struct *d)
{
	return d->base0 | (u32)(d->base1_type_flags & 0xff) << 16 | (u32)(d->limit1_flags_base2 >> 8) << 24;
}

static u32 desc_limit(const struct desc_struct *d)
{
	return d->limit0 | (u32)(d->limit1_flags_base2 & 0xf) << 16;
}

static unsigned desc_type(const struct desc_struct *d)
{
	return (d->base1_type_flags >> 8) & 0xf;
}

static bool desc_l(const struct desc_struct *d)
{
	return d->limit1_flags_base2 & 0x20;
}

static bool desc_d(const struct desc_struct *d)
{
	return d->limit1_flags_base2 & 0x40;
}

static bool desc_g(const struct desc_struct *d)
{
	return d->limit1_flags_base2 & 0x80;
}

static bool is_string_insn(struct insn *insn)
{
	if (insn_get_opcode(insn))
		return false;
	if (insn->opcode.nbytes != 1)
		return false;
	u8 op = insn->opcode.bytes[0];
	return (op >= 0x6c && op <= 0x6f) || (op >= 0xa4 && op <= 0xa7) || (op >= 0xaa && op <= 0xaf);
}

bool insn_has_rep_prefix(struct insn *insn)
{
	if (insn_get_prefixes(insn))
		return false;
	for (int i = 0; i < 4; i++) {
		insn_byte_t p = insn->prefixes.bytes[i];
		if (!p)
			break;
		if (p == 0xf2 || p == 0xf3)
			return true;
	}
	return false;
}

/* The one segment-override prefix, INAT_SEG_REG_DEFAULT without one, -EINVAL with several. */
static int get_seg_reg_override_idx(struct insn *insn)
{
	int idx = INAT_SEG_REG_DEFAULT, num_overrides = 0;
	if (insn_get_prefixes(insn))
		return -EINVAL;
	for (int i = 0; i < 4; i++) {
		insn_byte_t p = insn->prefixes.bytes[i];
		if (!p)
			break;
		switch (inat_prefix_id(inat_get_opcode_attribute(p))) {
		case INAT_PFX_CS:
			idx = INAT_SEG_REG_CS;
			num_overrides++;
			break;
		case INAT_PFX_SS:
			idx = INAT_SEG_REG_SS;
			num_overrides++;
			break;
		case INAT_PFX_DS:
			idx = INAT_SEG_REG_DS;
			num_overrides++;
			break;
		case INAT_PFX_ES:
			idx = INAT_SEG_REG_ES;
			num_overrides++;
			break;
		case INAT_PFX_FS:
			idx = INAT_SEG_REG_FS;
			num_overrides++;
			break;
		case INAT_PFX_GS:
			idx = INAT_SEG_REG_GS;
			num_overrides++;
			break;
		default:
			break;
		}
	}
	if (num_overrides > 1)
		return -EINVAL;
	return idx;
}

static bool check_seg_overrides(struct insn *insn, int regoff)
{
	/* rDI of a string instruction always uses its default segment. */
	return !(regoff == (int)offsetof(struct pt_regs, di) && is_string_insn(insn));
}

static int resolve_default_seg(struct insn *insn, struct pt_regs *regs, int off)
{
	if (any_64bit_mode(regs))
		return INAT_SEG_REG_IGNORE;
	switch (off) {
	case offsetof(struct pt_regs, ax):
	case offsetof(struct pt_regs, cx):
	case offsetof(struct pt_regs, dx):
		if (insn->addr_bytes == 2)
			return -EINVAL;
		return INAT_SEG_REG_DS;
	case -EDOM:
	case offsetof(struct pt_regs, bx):
	case offsetof(struct pt_regs, si):
		return INAT_SEG_REG_DS;
	case offsetof(struct pt_regs, di):
		return is_string_insn(insn) ? INAT_SEG_REG_ES : INAT_SEG_REG_DS;
	case offsetof(struct pt_regs, bp):
	case offsetof(struct pt_regs, sp):
		return INAT_SEG_REG_SS;
	case offsetof(struct pt_regs, ip):
		return INAT_SEG_REG_CS;
	default:
		return -EINVAL;
	}
}

static int resolve_seg_reg(struct insn *insn, struct pt_regs *regs, int regoff)
{
	if (regoff == (int)offsetof(struct pt_regs, ip))
		return any_64bit_mode(regs) ? INAT_SEG_REG_IGNORE : INAT_SEG_REG_CS;
	if (!check_seg_overrides(insn, regoff))
		return resolve_default_seg(insn, regs, regoff);
	int idx = get_seg_reg_override_idx(insn);
	if (idx < 0)
		return idx;
	if (idx == INAT_SEG_REG_DEFAULT)
		return resolve_default_seg(insn, regs, regoff);
	/* In 64-bit mode only FS and GS have a base. */
	if (any_64bit_mode(regs) && idx != INAT_SEG_REG_FS && idx != INAT_SEG_REG_GS)
		idx = INAT_SEG_REG_IGNORE;
	return idx;
}

static int get_segment_selector(struct pt_regs *regs, int seg_reg_idx)
{
	unsigned short sel;
	switch (seg_reg_idx) {
	case INAT_SEG_REG_IGNORE:
		return 0;
	case INAT_SEG_REG_CS:
		sel = (unsigned short)regs->cs;
		break;
	case INAT_SEG_REG_SS:
		sel = (unsigned short)regs->ss;
		break;
	case INAT_SEG_REG_DS:
	case INAT_SEG_REG_ES:
	case INAT_SEG_REG_FS:
	case INAT_SEG_REG_GS:
		sel = insn_eval_segment_selector(seg_reg_idx);
		break;
	default:
		return -EINVAL;
	}
	return (short)sel;
}

unsigned long insn_get_seg_base(struct pt_regs *regs, int seg_reg_idx)
{
	int sel = get_segment_selector(regs, seg_reg_idx);
	if (sel < 0)
		return -1L;
	if (any_64bit_mode(regs)) {
		if (seg_reg_idx == INAT_SEG_REG_FS)
			return insn_eval_read_msr(MSR_FS_BASE);
		if (seg_reg_idx == INAT_SEG_REG_GS) {
			/* A user context's GS base sits in the swapped MSR while the kernel runs. */
			return insn_eval_read_msr(regs_user_mode(regs) ? MSR_KERNEL_GS_BASE : MSR_GS_BASE);
		}
		return 0;
	}
	/* Index 0 is the null selector, whatever the requested privilege. */
	if (!(sel & ~3))
		return -1L;
	struct desc_struct desc;
	if (!insn_eval_read_gdt((unsigned short)sel, &desc))
		return -1L;
	return desc_base(&desc);
}

static unsigned long get_seg_limit(struct pt_regs *regs, int seg_reg_idx)
{
	int sel = get_segment_selector(regs, seg_reg_idx);
	if (sel < 0)
		return 0;
	if (any_64bit_mode(regs))
		return -1L;
	if (!(sel & ~3))
		return 0;
	struct desc_struct desc;
	if (!insn_eval_read_gdt((unsigned short)sel, &desc))
		return 0;
	unsigned long limit = desc_limit(&desc);
	if (desc_g(&desc))
		limit = (limit << 12) + 0xfff;
	return limit;
}

static int get_seg_base_limit(struct insn *insn, struct pt_regs *regs, int regoff, unsigned long *base,
			      unsigned long *limit)
{
	int idx = resolve_seg_reg(insn, regs, regoff);
	if (idx < 0)
		return idx;
	*base = insn_get_seg_base(regs, idx);
	if (*base == -1UL)
		return -EINVAL;
	if (!limit)
		return 0;
	*limit = get_seg_limit(regs, idx);
	if (!*limit)
		return -EINVAL;
	return 0;
}

static int get_regno(struct insn *insn, enum reg_type type)
{
	int nr_registers = insn->x86_64 ? 16 : 8;
	insn_byte_t rex = insn->rex_prefix.nbytes ? insn->rex_prefix.bytes[0] : 0;
	insn_byte_t modrm = insn->modrm.bytes[0], sib = insn->sib.bytes[0];
	int regno;

	switch (type) {
	case REG_TYPE_RM:
		regno = X86_MODRM_RM(modrm);
		/* Displacement only, or RIP-relative in 64-bit mode. */
		if (!X86_MODRM_MOD(modrm) && regno == 5)
			return -EDOM;
		if (X86_REX_B(rex))
			regno += 8;
		break;
	case REG_TYPE_REG:
		regno = X86_MODRM_REG(modrm);
		if (X86_REX_R(rex))
			regno += 8;
		break;
	case REG_TYPE_INDEX:
		regno = X86_SIB_INDEX(sib);
		if (X86_REX_X(rex))
			regno += 8;
		/* Index 4 without REX.X means no index. */
		else if (X86_MODRM_MOD(modrm) != 3 && regno == 4)
			return -EDOM;
		break;
	case REG_TYPE_BASE:
		regno = X86_SIB_BASE(sib);
		/* No base register: a 32-bit displacement instead. */
		if (!X86_MODRM_MOD(modrm) && regno == 5)
			return -EDOM;
		if (X86_REX_B(rex))
			regno += 8;
		break;
	default:
		return -EINVAL;
	}
	if (regno >= nr_registers) {
		WARN_ONCE(1, "decoded an instruction with an invalid register");
		return -EINVAL;
	}
	return regno;
}

static int get_reg_offset(struct insn *insn, struct pt_regs *regs, enum reg_type type)
{
	(void)regs;
	int regno = get_regno(insn, type);
	if (regno < 0)
		return regno;
	return pt_regoff[regno];
}

int pt_regs_offset(struct pt_regs *regs, int regno)
{
	(void)regs;
	if ((unsigned)regno < sizeof(pt_regoff) / sizeof(pt_regoff[0]))
		return pt_regoff[regno];
	return -EDOM;
}

int insn_get_modrm_rm_off(struct insn *insn, struct pt_regs *regs)
{
	if (insn_get_modrm(insn))
		return -EINVAL;
	return get_reg_offset(insn, regs, REG_TYPE_RM);
}

int insn_get_modrm_reg_off(struct insn *insn, struct pt_regs *regs)
{
	if (insn_get_modrm(insn))
		return -EINVAL;
	return get_reg_offset(insn, regs, REG_TYPE_REG);
}

unsigned long *insn_get_modrm_reg_ptr(struct insn *insn, struct pt_regs *regs)
{
	int off = insn_get_modrm_reg_off(insn, regs);
	if (off < 0)
		return nullptr;
	return (unsigned long *)((char *)regs + off);
}

/* The 16-bit register pair of ModRM.rm; -EDOM where a slot takes no register. */
static int get_reg_offset_16(struct insn *insn, struct pt_regs *regs, int *offs1, int *offs2)
{
	static const int regoff1[] = {
		offsetof(struct pt_regs, bx), offsetof(struct pt_regs, bx), offsetof(struct pt_regs, bp),
		offsetof(struct pt_regs, bp), offsetof(struct pt_regs, si), offsetof(struct pt_regs, di),
		offsetof(struct pt_regs, bp), offsetof(struct pt_regs, bx),
	};
	static const int regoff2[] = {
		offsetof(struct pt_regs, si), offsetof(struct pt_regs, di), offsetof(struct pt_regs, si),
		offsetof(struct pt_regs, di), -EDOM, -EDOM, -EDOM, -EDOM,
	};
	(void)regs;
	if (!insn)
		return -EINVAL;
	insn_byte_t modrm = insn->modrm.bytes[0];
	if (X86_MODRM_MOD(modrm) == 3) {
		*offs1 = insn_get_modrm_rm_off(insn, regs);
		*offs2 = -EDOM;
		return 0;
	}
	*offs1 = regoff1[X86_MODRM_RM(modrm)];
	*offs2 = regoff2[X86_MODRM_RM(modrm)];
	/* mod 0 with rm 6 is a displacement alone. */
	if (!X86_MODRM_MOD(modrm) && X86_MODRM_RM(modrm) == 6) {
		*offs1 = -EDOM;
		*offs2 = -EDOM;
	}
	return 0;
}

static int get_eff_addr_reg(struct insn *insn, struct pt_regs *regs, int *regoff, long *eff_addr)
{
	if (insn_get_modrm(insn))
		return -EINVAL;
	if (X86_MODRM_MOD(insn->modrm.bytes[0]) != 3)
		return -EINVAL;
	*regoff = get_reg_offset(insn, regs, REG_TYPE_RM);
	if (*regoff < 0)
		return -EINVAL;
	*eff_addr = regs_get_register(regs, *regoff);
	if (insn->addr_bytes == 2)
		*eff_addr &= 0xffff;
	else if (insn->addr_bytes == 4)
		*eff_addr &= 0xffffffff;
	return 0;
}

static int get_eff_addr_modrm(struct insn *insn, struct pt_regs *regs, int *regoff, long *eff_addr)
{
	if (insn->addr_bytes != 8 && insn->addr_bytes != 4)
		return -EINVAL;
	if (insn_get_modrm(insn))
		return -EINVAL;
	if (X86_MODRM_MOD(insn->modrm.bytes[0]) > 2)
		return -EINVAL;
	*regoff = get_reg_offset(insn, regs, REG_TYPE_RM);
	long tmp;
	if (*regoff == -EDOM) {
		/* RIP-relative in 64-bit mode: from the next instruction. */
		tmp = any_64bit_mode(regs) ? (long)(regs->ip + insn->length) : 0;
	} else if (*regoff < 0) {
		return -EINVAL;
	} else {
		tmp = regs_get_register(regs, *regoff);
	}
	if (insn->addr_bytes == 4) {
		u32 addr32 = (u32)tmp + (u32)insn->displacement.value;
		*eff_addr = addr32;
	} else {
		*eff_addr = (long)((unsigned long)tmp + (unsigned long)(long)insn->displacement.value);
	}
	return 0;
}

static int get_eff_addr_modrm_16(struct insn *insn, struct pt_regs *regs, int *regoff, short *eff_addr)
{
	if (insn->addr_bytes != 2)
		return -EINVAL;
	if (insn_get_modrm(insn))
		return -EINVAL;
	if (X86_MODRM_MOD(insn->modrm.bytes[0]) > 2)
		return -EINVAL;
	int addr_offset1, addr_offset2;
	if (get_reg_offset_16(insn, regs, &addr_offset1, &addr_offset2) < 0)
		return -EINVAL;
	unsigned short addr1 = 0, addr2 = 0;
	if (addr_offset1 != -EDOM)
		addr1 = (unsigned short)regs_get_register(regs, addr_offset1);
	if (addr_offset2 != -EDOM)
		addr2 = (unsigned short)regs_get_register(regs, addr_offset2);
	unsigned short displacement = (unsigned short)insn->displacement.value;
	*eff_addr = (short)((addr1 + addr2 + displacement) & 0xffff);
	/* The first register of the pair decides the default segment. */
	*regoff = addr_offset1;
	return 0;
}

static int get_eff_addr_sib(struct insn *insn, struct pt_regs *regs, int *base_offset, long *eff_addr)
{
	if (insn->addr_bytes != 8 && insn->addr_bytes != 4)
		return -EINVAL;
	if (insn_get_modrm(insn))
		return -EINVAL;
	if (!insn->modrm.nbytes)
		return -EINVAL;
	if (X86_MODRM_MOD(insn->modrm.bytes[0]) > 2)
		return -EINVAL;
	if (insn_get_sib(insn))
		return -EINVAL;
	if (!insn->sib.nbytes)
		return -EINVAL;

	*base_offset = get_reg_offset(insn, regs, REG_TYPE_BASE);
	int indx_offset = get_reg_offset(insn, regs, REG_TYPE_INDEX);
	long base, indx;
	if (*base_offset == -EDOM)
		base = 0;
	else if (*base_offset < 0)
		return -EINVAL;
	else
		base = regs_get_register(regs, *base_offset);
	if (indx_offset == -EDOM)
		indx = 0;
	else if (indx_offset < 0)
		return -EINVAL;
	else
		indx = regs_get_register(regs, indx_offset);

	int scale = X86_SIB_SCALE(insn->sib.bytes[0]);
	if (insn->addr_bytes == 4) {
		u32 addr32 = (u32)base + ((u32)indx << scale) + (u32)insn->displacement.value;
		*eff_addr = addr32;
	} else {
		*eff_addr = (long)((unsigned long)base + ((unsigned long)indx << scale) +
				   (unsigned long)(long)insn->displacement.value);
	}
	return 0;
}

static void __user *get_addr_ref_16(struct insn *insn, struct pt_regs *regs)
{
	unsigned long linear_addr = -1L, seg_base, seg_limit;
	int regoff;
	short eff_addr;
	long tmp;

	if (insn_get_displacement(insn))
		return (void __user *)-1L;
	if (insn->addr_bytes != 2)
		return (void __user *)-1L;
	if (X86_MODRM_MOD(insn->modrm.bytes[0]) == 3) {
		if (get_eff_addr_reg(insn, regs, &regoff, &tmp))
			return (void __user *)-1L;
		eff_addr = (short)tmp;
	} else if (get_eff_addr_modrm_16(insn, regs, &regoff, &eff_addr)) {
		return (void __user *)-1L;
	}
	if (get_seg_base_limit(insn, regs, regoff, &seg_base, &seg_limit))
		return (void __user *)-1L;
	if ((unsigned long)(eff_addr & 0xffff) > seg_limit)
		return (void __user *)-1L;
	linear_addr = (unsigned long)(eff_addr & 0xffff) + seg_base;
	return (void __user *)linear_addr;
}

static void __user *get_addr_ref_32(struct insn *insn, struct pt_regs *regs)
{
	unsigned long linear_addr = -1L, seg_base, seg_limit;
	int regoff, ret;
	long tmp;
	u32 eff_addr;

	if (insn->addr_bytes != 4)
		return (void __user *)-1L;
	if (X86_MODRM_MOD(insn->modrm.bytes[0]) == 3) {
		ret = get_eff_addr_reg(insn, regs, &regoff, &tmp);
	} else if (insn->sib.nbytes) {
		ret = get_eff_addr_sib(insn, regs, &regoff, &tmp);
	} else {
		ret = get_eff_addr_modrm(insn, regs, &regoff, &tmp);
	}
	if (ret)
		return (void __user *)-1L;
	eff_addr = (u32)tmp;
	if (get_seg_base_limit(insn, regs, regoff, &seg_base, &seg_limit))
		return (void __user *)-1L;
	/* The limit is not checked in 64-bit mode. */
	if (!any_64bit_mode(regs) && (unsigned long)eff_addr > seg_limit)
		return (void __user *)-1L;
	linear_addr = (unsigned long)eff_addr + seg_base;
	return (void __user *)linear_addr;
}

static void __user *get_addr_ref_64(struct insn *insn, struct pt_regs *regs)
{
	unsigned long seg_base;
	int regoff, ret;
	long eff_addr;

	if (insn->addr_bytes != 8)
		return (void __user *)-1L;
	if (X86_MODRM_MOD(insn->modrm.bytes[0]) == 3) {
		ret = get_eff_addr_reg(insn, regs, &regoff, &eff_addr);
	} else if (insn->sib.nbytes) {
		ret = get_eff_addr_sib(insn, regs, &regoff, &eff_addr);
	} else {
		ret = get_eff_addr_modrm(insn, regs, &regoff, &eff_addr);
	}
	if (ret)
		return (void __user *)-1L;
	if (get_seg_base_limit(insn, regs, regoff, &seg_base, nullptr))
		return (void __user *)-1L;
	return (void __user *)((unsigned long)eff_addr + seg_base);
}

void __user *insn_get_addr_ref(struct insn *insn, struct pt_regs *regs)
{
	if (!insn || !regs)
		return (void __user *)-1L;
	if (insn_get_opcode(insn) || insn_get_displacement(insn))
		return (void __user *)-1L;
	switch (insn->addr_bytes) {
	case 2:
		return get_addr_ref_16(insn, regs);
	case 4:
		return get_addr_ref_32(insn, regs);
	case 8:
		return get_addr_ref_64(insn, regs);
	default:
		return (void __user *)-1L;
	}
}

int insn_get_code_seg_params(struct pt_regs *regs)
{
	short sel = (short)regs->cs;
	if (sel < 0)
		return sel;
	struct desc_struct desc;
	if (!insn_eval_read_gdt((unsigned short)sel, &desc))
		return -EINVAL;
	/* A data segment cannot be a code segment. */
	if (!(desc_type(&desc) & 8))
		return -EINVAL;
	switch ((desc_l(&desc) << 1) | desc_d(&desc)) {
	case 0:
		return INSN_CODE_SEG_PARAMS(2, 2);
	case 1:
		return INSN_CODE_SEG_PARAMS(4, 4);
	case 2:
		return INSN_CODE_SEG_PARAMS(4, 8);
	default:
		return -EINVAL;
	}
}

int insn_get_effective_ip(struct pt_regs *regs, unsigned long *ip)
{
	unsigned long seg_base = 0;
	/* The CS base is 0 in 64-bit mode; elsewhere it comes from the GDT. */
	if (!any_64bit_mode(regs)) {
		seg_base = insn_get_seg_base(regs, INAT_SEG_REG_CS);
		if (seg_base == -1UL)
			return -EINVAL;
	}
	*ip = seg_base + regs->ip;
	return 0;
}

static int insn_fetch(struct pt_regs *regs, unsigned char buf[MAX_INSN_SIZE], bool atomic)
{
	unsigned long ip;
	if (insn_get_effective_ip(regs, &ip))
		return -EINVAL;
	unsigned long not_copied = insn_eval_copy_from_user(buf, ip, MAX_INSN_SIZE, atomic);
	return MAX_INSN_SIZE - (int)not_copied;
}

int insn_fetch_from_user(struct pt_regs *regs, unsigned char buf[MAX_INSN_SIZE])
{
	return insn_fetch(regs, buf, false);
}

int insn_fetch_from_user_inatomic(struct pt_regs *regs, unsigned char buf[MAX_INSN_SIZE])
{
	return insn_fetch(regs, buf, true);
}

bool insn_decode_from_regs(struct insn *insn, struct pt_regs *regs, unsigned char buf[MAX_INSN_SIZE],
			   int buf_size)
{
	insn_init(insn, buf, buf_size, regs->cs == __USER_CS);
	int seg_defs = insn_get_code_seg_params(regs);
	if (seg_defs < 0)
		return false;
	insn->addr_bytes = INSN_CODE_SEG_ADDR_SZ(seg_defs);
	insn->opnd_bytes = INSN_CODE_SEG_OPND_SZ(seg_defs);
	if (insn_get_length(insn))
		return false;
	if (buf_size < insn->length)
		return false;
	return true;
}

enum mmio_type insn_decode_mmio(struct insn *insn, int *bytes)
{
	*bytes = 0;
	if (insn_get_opcode(insn))
		return MMIO_DECODE_FAILED;
	switch (insn->opcode.bytes[0]) {
	case 0x88:
		*bytes = 1;
		return MMIO_WRITE;
	case 0x89:
		*bytes = insn->opnd_bytes;
		return MMIO_WRITE;
	case 0xc6:
		*bytes = 1;
		return MMIO_WRITE_IMM;
	case 0xc7:
		*bytes = insn->opnd_bytes;
		return MMIO_WRITE_IMM;
	case 0x8a:
		*bytes = 1;
		return MMIO_READ;
	case 0x8b:
		*bytes = insn->opnd_bytes;
		return MMIO_READ;
	case 0xa4:
		*bytes = 1;
		return MMIO_MOVS;
	case 0xa5:
		*bytes = insn->opnd_bytes;
		return MMIO_MOVS;
	case 0x0f:
		if (insn->opcode.nbytes < 2)
			return MMIO_DECODE_FAILED;
		switch (insn->opcode.bytes[1]) {
		case 0xb6:
			*bytes = 1;
			return MMIO_READ_ZERO_EXTEND;
		case 0xb7:
			*bytes = 2;
			return MMIO_READ_ZERO_EXTEND;
		case 0xbe:
			*bytes = 1;
			return MMIO_READ_SIGN_EXTEND;
		case 0xbf:
			*bytes = 2;
			return MMIO_READ_SIGN_EXTEND;
		default:
			return MMIO_DECODE_FAILED;
		}
	default:
		return MMIO_DECODE_FAILED;
	}
}
