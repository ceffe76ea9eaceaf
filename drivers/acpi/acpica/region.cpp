/*
 * Operation regions and the fields over them: a field's bits are read and
 * written in units of its access width through the region's address-space
 * handler (system memory, system I/O and PCI configuration by default).
 * Every access is checked against the region's declared length first, so
 * bytecode cannot reach outside what its region declares.
 */
#include "internal.h"

#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/string.h>

#undef pr_fmt
#define pr_fmt(fmt) "ACPI: " fmt

namespace acpica {

static acpi_status default_handler(struct obj *region, u32 function, u64 address, u32 bits, u64 *value)
{
	switch (region->region.space) {
	case ACPI_ADR_SPACE_SYSTEM_MEMORY:
		return function == ACPI_READ ? acpi_os_read_memory(address, value, bits)
					     : acpi_os_write_memory(address, *value, bits);
	case ACPI_ADR_SPACE_SYSTEM_IO: {
		if (function == ACPI_READ) {
			u32 v = 0;
			acpi_status s = acpi_os_read_port((unsigned long)address, &v, bits);

			*value = v;
			return s;
		}
		return acpi_os_write_port((unsigned long)address, (u32)*value, bits);
	}
	case ACPI_ADR_SPACE_PCI_CONFIG: {
		/* The device is the region's parent's _ADR; the bus the nearest _BBN above, the segment _SEG. */
		struct acpi_pci_id id = {};
		struct node *dev = region->region.node ? region->region.node->parent : nullptr;
		struct obj *r;

		for (struct node *n = dev; n; n = n->parent) {
			struct node *adr = ns_child(n, name_from("_ADR"));

			if (adr && n == dev && !eval_node(adr, nullptr, 0, &r)) {
				u64 v = 0;

				if (!to_integer(r, &v, false)) {
					id.device = (u16)((v >> 16) & 0x1F);
					id.function = (u16)(v & 7);
				}
				obj_put(r);
			}
			struct node *bbn = ns_child(n, name_from("_BBN"));

			if (bbn && !eval_node(bbn, nullptr, 0, &r)) {
				u64 v = 0;

				if (!to_integer(r, &v, false))
					id.bus = (u16)(v & 0xFF);
				obj_put(r);
				break;
			}
		}
		if (address > 0xFFF)
			return AE_AML_REGION_LIMIT;
		return function == ACPI_READ ? acpi_os_read_pci_configuration(&id, (u32)address, value, bits)
					     : acpi_os_write_pci_configuration(&id, (u32)address, *value, bits);
	}
	case 0x80: {
		/* A data table region: the table itself, read only. */
		if (function != ACPI_READ)
			return AE_SUPPORT;
		u64 v = 0;

		memcpy(&v, (const void *)(unsigned long)address, bits / 8);
		*value = v;
		return AE_OK;
	}
	default:
		return AE_AML_NO_HANDLER;
	}
}

static acpi_status find_handler(struct obj *region, acpi_adr_space_handler *h, void **ctx)
{
	u8 space = region->region.space;

	if (space >= ACPI_NUM_ADDRESS_SPACES)
		return AE_NOT_FOUND;
	for (struct node *n = region->region.node; n; n = n->parent) {
		if (n->space_handler[space]) {
			*h = n->space_handler[space];
			*ctx = n->space_ctx[space];
			return AE_OK;
		}
	}
	return AE_NOT_FOUND;
}

/* One access of bits (8, 16, 32 or 64) at offset within the region. */
acpi_status region_access(struct obj *region, u32 function, u64 offset, u32 bits, u64 *value)
{
	if (!region || region->kind != OBJ_REGION)
		return AE_AML_OPERAND_TYPE;
	if (!aml_op_charge(1))
		return AE_AML_LOOP_TIMEOUT;
	u64 len = region->region.length;

	if (offset >= len || bits / 8 > len - offset) {
		pr_err("Field access outside its region: offset 0x%llx width %u, region length 0x%llx\n", offset, bits,
		       len);
		return AE_AML_REGION_LIMIT;
	}
	u64 address = region->region.offset + offset;
	acpi_adr_space_handler h;
	void *ctx;

	if (!find_handler(region, &h, &ctx))
		return h(function, address, bits, value, ctx, nullptr);
	return default_handler(region, function, address, bits, value);
}

static acpi_status field_unit(struct obj *f, u32 function, u64 byte_offset, u64 *value)
{
	u32 bits = f->field.access_bytes * 8;

	switch (f->field.kind) {
	case FIELD_PLAIN:
		if (!f->field.region || !f->field.region->object)
			return AE_AML_UNINITIALIZED;
		return region_access(f->field.region->object, function, byte_offset, bits, value);
	case FIELD_BANK: {
		struct obj *bank = obj_integer(f->field.bank_value);

		if (!bank)
			return AE_NO_MEMORY;
		acpi_status s = f->field.reg && f->field.reg->object ? field_write(f->field.reg->object, bank)
								     : AE_AML_UNINITIALIZED;

		obj_put(bank);
		if (s)
			return s;
		if (!f->field.region || !f->field.region->object)
			return AE_AML_UNINITIALIZED;
		return region_access(f->field.region->object, function, byte_offset, bits, value);
	}
	case FIELD_INDEX: {
		struct obj *idx = obj_integer(byte_offset);

		if (!idx)
			return AE_NO_MEMORY;
		if (!f->field.reg || !f->field.reg->object || !f->field.data || !f->field.data->object) {
			obj_put(idx);
			return AE_AML_UNINITIALIZED;
		}
		/* Index and data registers are fields themselves, but never index fields again. */
		if (f->field.reg->object->field.kind == FIELD_INDEX || f->field.data->object->field.kind == FIELD_INDEX) {
			obj_put(idx);
			return AE_AML_OPERAND_TYPE;
		}
		acpi_status s = field_write(f->field.reg->object, idx);

		obj_put(idx);
		if (s)
			return s;
		if (function == ACPI_READ) {
			struct obj *v;

			s = field_read(f->field.data->object, &v);
			if (!s) {
				s = to_integer(v, value, false);
				obj_put(v);
			}
			return s;
		}
		struct obj *v = obj_integer(*value);

		if (!v)
			return AE_NO_MEMORY;
		s = field_write(f->field.data->object, v);
		obj_put(v);
		return s;
	}
	}
	return AE_AML_OPERAND_TYPE;
}

static u32 field_depth;

/* Read the field's bits into dst (bit_length bits, little-endian). */
static acpi_status field_bits(struct obj *f, u8 *dst)
{
	u32 unit = f->field.access_bytes * 8;
	u64 first = f->field.bit_offset / unit;
	u64 last = ((u64)f->field.bit_offset + f->field.bit_length - 1) / unit;
	u32 out_bit = 0;

	for (u64 u = first; u <= last; u++) {
		u64 v = 0;
		acpi_status s = field_unit(f, ACPI_READ, u * f->field.access_bytes, &v);

		if (s)
			return s;
		for (u32 b = 0; b < unit; b++) {
			u64 abs_bit = u * unit + b;

			if (abs_bit < f->field.bit_offset || abs_bit >= (u64)f->field.bit_offset + f->field.bit_length)
				continue;
			if ((v >> b) & 1)
				dst[out_bit / 8] |= (u8)(1u << (out_bit % 8));
			out_bit++;
		}
	}
	return AE_OK;
}

acpi_status field_read(struct obj *f, struct obj **out)
{
	if (!f->field.bit_length)
		return AE_AML_OPERAND_VALUE;
	if (f->field.bit_length > max_object_size * 8)
		return AE_AML_BUFFER_LIMIT;
	if (++field_depth > 4) {
		field_depth--;
		return AE_AML_NESTING;
	}
	u32 bytes = (f->field.bit_length + 7) / 8;
	struct obj *b = obj_buffer(nullptr, bytes);
	acpi_status s = b ? field_bits(f, b->buf.ptr) : AE_NO_MEMORY;

	field_depth--;
	if (s) {
		obj_put(b);
		return s;
	}
	if (f->field.bit_length <= acpi_gbl_integer_bit_width) {
		u64 v = 0;

		memcpy(&v, b->buf.ptr, bytes);
		obj_put(b);
		*out = obj_integer(v);
		return *out ? AE_OK : AE_NO_MEMORY;
	}
	*out = b;
	return AE_OK;
}

acpi_status field_write(struct obj *f, struct obj *value)
{
	struct obj *b;
	acpi_status s;
	u64 iv;

	if (!f->field.bit_length)
		return AE_AML_OPERAND_VALUE;
	if (f->field.bit_length > max_object_size * 8)
		return AE_AML_BUFFER_LIMIT;
	if (value->kind == OBJ_INTEGER || value->kind == OBJ_FIELD || value->kind == OBJ_BUFFER_FIELD) {
		s = to_integer(value, &iv, false);
		if (s)
			return s;
		b = obj_buffer((const u8 *)&iv, 8);
	} else {
		s = to_buffer(value, &b);
		if (s)
			return s;
	}
	if (!b)
		return AE_NO_MEMORY;
	if (++field_depth > 4) {
		field_depth--;
		obj_put(b);
		return AE_AML_NESTING;
	}
	u32 unit = f->field.access_bytes * 8;
	u64 first = f->field.bit_offset / unit;
	u64 last = ((u64)f->field.bit_offset + f->field.bit_length - 1) / unit;
	u8 update = (f->field.flags >> 5) & 3;
	u32 in_bit = 0;

	s = AE_OK;
	for (u64 u = first; u <= last && !s; u++) {
		u64 mask = 0, v = 0, old = 0;

		for (u32 bit = 0; bit < unit; bit++) {
			u64 abs_bit = u * unit + bit;

			if (abs_bit < f->field.bit_offset || abs_bit >= (u64)f->field.bit_offset + f->field.bit_length)
				continue;
			mask |= 1ull << bit;
			if (in_bit / 8 < b->buf.len && (b->buf.ptr[in_bit / 8] >> (in_bit % 8)) & 1)
				v |= 1ull << bit;
			in_bit++;
		}
		u64 full = unit == 64 ? ~0ull : (1ull << unit) - 1;

		if (mask != full) {
			if (update == 0) /* preserve */
				s = field_unit(f, ACPI_READ, u * f->field.access_bytes, &old);
			else if (update == 1) /* write as ones */
				old = full;
		}
		if (!s) {
			v = (old & ~mask) | v;
			s = field_unit(f, ACPI_WRITE, u * f->field.access_bytes, &v);
		}
	}
	field_depth--;
	obj_put(b);
	return s;
}

acpi_status bfield_read(struct obj *bf, struct obj **out)
{
	struct obj *t = bf->bfield.target;

	if (!t || t->kind != OBJ_BUFFER || bf->bfield.bit_offset + (u64)bf->bfield.bit_length > (u64)t->buf.len * 8)
		return AE_AML_BUFFER_LIMIT;
	u32 bytes = (bf->bfield.bit_length + 7) / 8;
	struct obj *b = obj_buffer(nullptr, bytes);

	if (!b)
		return AE_NO_MEMORY;
	for (u32 i = 0; i < bf->bfield.bit_length; i++) {
		u32 src = bf->bfield.bit_offset + i;

		if ((t->buf.ptr[src / 8] >> (src % 8)) & 1)
			b->buf.ptr[i / 8] |= (u8)(1u << (i % 8));
	}
	if (bf->bfield.bit_length <= acpi_gbl_integer_bit_width) {
		u64 v = 0;

		memcpy(&v, b->buf.ptr, bytes);
		obj_put(b);
		*out = obj_integer(v);
		return *out ? AE_OK : AE_NO_MEMORY;
	}
	*out = b;
	return AE_OK;
}

acpi_status bfield_write(struct obj *bf, struct obj *value)
{
	struct obj *t = bf->bfield.target;
	struct obj *b;
	acpi_status s;

	if (!t || t->kind != OBJ_BUFFER || bf->bfield.bit_offset + (u64)bf->bfield.bit_length > (u64)t->buf.len * 8)
		return AE_AML_BUFFER_LIMIT;
	if (value->kind == OBJ_INTEGER) {
		b = obj_buffer((const u8 *)&value->integer, 8);
		s = b ? AE_OK : AE_NO_MEMORY;
	} else {
		s = to_buffer(value, &b);
	}
	if (s)
		return s;
	for (u32 i = 0; i < bf->bfield.bit_length; i++) {
		u32 dst = bf->bfield.bit_offset + i;
		bool bit = i / 8 < b->buf.len && ((b->buf.ptr[i / 8] >> (i % 8)) & 1);

		if (bit)
			t->buf.ptr[dst / 8] |= (u8)(1u << (dst % 8));
		else
			t->buf.ptr[dst / 8] &= (u8)~(1u << (dst % 8));
	}
	obj_put(b);
	return AE_OK;
}

} // namespace acpica
