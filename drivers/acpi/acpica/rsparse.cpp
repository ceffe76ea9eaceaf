/*
 * Resource templates (the buffers _CRS, _PRS and _DMA return) decoded into
 * acpi_resource records, one per descriptor, up to the end tag. Each
 * descriptor's length is checked against the buffer and against the least
 * its type needs before any field is read.
 */
#include "internal.h"

#include <vatok/kernel.h>
#include <vatok/slab.h>
#include <vatok/string.h>

using namespace acpica;

static u16 rd16(const u8 *p)
{
	return (u16)(p[0] | p[1] << 8);
}

static u32 rd32(const u8 *p)
{
	return (u32)rd16(p) | (u32)rd16(p + 2) << 16;
}

static u64 rd64(const u8 *p)
{
	return (u64)rd32(p) | (u64)rd32(p + 4) << 32;
}

/* The general flags and type-specific flags of the address-space descriptors. */
static void address_flags(struct acpi_resource_address64 *a, const u8 *d)
{
	a->resource_type = d[0];
	a->producer_consumer = (d[1] & 1) ? ACPI_CONSUMER : ACPI_PRODUCER;
	a->decode = (d[1] >> 1) & 1;
	a->min_address_fixed = (d[1] >> 2) & 1;
	a->max_address_fixed = (d[1] >> 3) & 1;
	u8 t = d[2];

	if (a->resource_type == ACPI_MEMORY_RANGE) {
		a->info.mem.write_protect = t & 1;
		a->info.mem.caching = (t >> 1) & 3;
		a->info.mem.range_type = (t >> 3) & 3;
		a->info.mem.translation = (t >> 5) & 1;
	} else if (a->resource_type == ACPI_IO_RANGE) {
		a->info.io.range_type = t & 3;
		a->info.io.translation = (t >> 4) & 1;
		a->info.io.translation_type = (t >> 5) & 1;
	} else {
		a->info.type_specific = t;
	}
}

static void irq_flags(struct acpi_resource_irq *irq, u8 f)
{
	irq->triggering = (f & 1) ? ACPI_EDGE_SENSITIVE_TRIGGER : ACPI_LEVEL_SENSITIVE_TRIGGER;
	irq->polarity = (f >> 3) & 1;
	irq->shareable = (f >> 4) & 1;
	irq->wake_capable = (f >> 5) & 1;
}

/* Decode one descriptor of body length len at d (after its tag and length bytes). */
static acpi_status decode(u8 tag, bool large, const u8 *d, u32 len, struct acpi_resource *r)
{
	memset(r, 0, sizeof(*r));
	r->length = sizeof(*r);
	if (!large) {
		switch (tag >> 3) {
		case 0x04: { /* IRQ: mask, optional flags */
			if (len < 2)
				return AE_AML_OPERAND_VALUE;
			r->type = ACPI_RESOURCE_TYPE_IRQ;
			r->data.irq.descriptor_length = (u8)len;
			r->data.irq.triggering = ACPI_EDGE_SENSITIVE_TRIGGER;
			if (len >= 3)
				irq_flags(&r->data.irq, d[2]);
			u16 mask = rd16(d);

			for (u8 i = 0; i < 16; i++)
				if (mask & (1u << i))
					r->data.irq.interrupts[r->data.irq.interrupt_count++] = i;
			return AE_OK;
		}
		case 0x05: { /* DMA */
			if (len < 2)
				return AE_AML_OPERAND_VALUE;
			r->type = ACPI_RESOURCE_TYPE_DMA;
			for (u8 i = 0; i < 8; i++)
				if (d[0] & (1u << i))
					r->data.dma.channels[r->data.dma.channel_count++] = i;
			r->data.dma.transfer = d[1] & 3;
			r->data.dma.bus_master = (d[1] >> 2) & 1;
			r->data.dma.type = (d[1] >> 5) & 3;
			return AE_OK;
		}
		case 0x06:
			r->type = ACPI_RESOURCE_TYPE_START_DEPENDENT;
			return AE_OK;
		case 0x07:
			r->type = ACPI_RESOURCE_TYPE_END_DEPENDENT;
			return AE_OK;
		case 0x08: /* I/O */
			if (len < 7)
				return AE_AML_OPERAND_VALUE;
			r->type = ACPI_RESOURCE_TYPE_IO;
			r->data.io.io_decode = d[0] & 1;
			r->data.io.minimum = rd16(d + 1);
			r->data.io.maximum = rd16(d + 3);
			r->data.io.alignment = d[5];
			r->data.io.address_length = d[6];
			return AE_OK;
		case 0x09: /* fixed I/O */
			if (len < 3)
				return AE_AML_OPERAND_VALUE;
			r->type = ACPI_RESOURCE_TYPE_FIXED_IO;
			r->data.fixed_io.address = rd16(d) & 0x3FF;
			r->data.fixed_io.address_length = d[2];
			return AE_OK;
		case 0x0A: /* fixed DMA */
			if (len < 5)
				return AE_AML_OPERAND_VALUE;
			r->type = ACPI_RESOURCE_TYPE_FIXED_DMA;
			r->data.fixed_dma.request_lines = rd16(d);
			r->data.fixed_dma.channels = rd16(d + 2);
			r->data.fixed_dma.width = d[4];
			return AE_OK;
		case 0x0F:
			r->type = ACPI_RESOURCE_TYPE_END_TAG;
			return AE_OK;
		default:
			r->type = ACPI_RESOURCE_TYPE_OTHER;
			r->data.other.descriptor_type = tag;
			r->data.other.length = (u16)len;
			return AE_OK;
		}
	}
	switch (tag) {
	case 0x81: /* 24-bit memory */
		if (len < 9)
			return AE_AML_OPERAND_VALUE;
		r->type = ACPI_RESOURCE_TYPE_MEMORY24;
		r->data.memory24.write_protect = d[0] & 1;
		r->data.memory24.minimum = rd16(d + 1);
		r->data.memory24.maximum = rd16(d + 3);
		r->data.memory24.alignment = rd16(d + 5);
		r->data.memory24.address_length = rd16(d + 7);
		return AE_OK;
	case 0x82: /* generic register */
		if (len < 12)
			return AE_AML_OPERAND_VALUE;
		r->type = ACPI_RESOURCE_TYPE_GENERIC_REGISTER;
		r->data.generic_reg.space_id = d[0];
		r->data.generic_reg.bit_width = d[1];
		r->data.generic_reg.bit_offset = d[2];
		r->data.generic_reg.access_size = d[3];
		r->data.generic_reg.address = rd64(d + 4);
		return AE_OK;
	case 0x85: /* 32-bit memory */
		if (len < 17)
			return AE_AML_OPERAND_VALUE;
		r->type = ACPI_RESOURCE_TYPE_MEMORY32;
		r->data.memory32.write_protect = d[0] & 1;
		r->data.memory32.minimum = rd32(d + 1);
		r->data.memory32.maximum = rd32(d + 5);
		r->data.memory32.alignment = rd32(d + 9);
		r->data.memory32.address_length = rd32(d + 13);
		return AE_OK;
	case 0x86: /* 32-bit fixed memory */
		if (len < 9)
			return AE_AML_OPERAND_VALUE;
		r->type = ACPI_RESOURCE_TYPE_FIXED_MEMORY32;
		r->data.fixed_memory32.write_protect = d[0] & 1;
		r->data.fixed_memory32.address = rd32(d + 1);
		r->data.fixed_memory32.address_length = rd32(d + 5);
		return AE_OK;
	case 0x88: /* word address space */
	case 0x87: /* dword */
	case 0x8A: /* qword */ {
		u32 w = tag == 0x88 ? 2 : tag == 0x87 ? 4 : 8;

		if (len < 3 + 5 * w)
			return AE_AML_OPERAND_VALUE;
		r->type = tag == 0x8A ? ACPI_RESOURCE_TYPE_ADDRESS64
			  : tag == 0x87 ? ACPI_RESOURCE_TYPE_ADDRESS32
					: ACPI_RESOURCE_TYPE_ADDRESS16;
		struct acpi_resource_address64 *a = &r->data.address64;

		address_flags(a, d);
		u64 *fields[5] = { &a->address.granularity, &a->address.minimum, &a->address.maximum,
				   &a->address.translation_offset, &a->address.address_length };

		for (u32 i = 0; i < 5; i++)
			*fields[i] = w == 2 ? rd16(d + 3 + i * w) : w == 4 ? rd32(d + 3 + i * w) : rd64(d + 3 + i * w);
		return AE_OK;
	}
	case 0x8B: { /* extended address space */
		if (len < 53)
			return AE_AML_OPERAND_VALUE;
		r->type = ACPI_RESOURCE_TYPE_EXTENDED_ADDRESS64;
		struct acpi_resource_extended_address64 *a = &r->data.ext_address64;
		struct acpi_resource_address64 tmp = {};

		address_flags(&tmp, d);
		a->resource_type = tmp.resource_type;
		a->producer_consumer = tmp.producer_consumer;
		a->decode = tmp.decode;
		a->min_address_fixed = tmp.min_address_fixed;
		a->max_address_fixed = tmp.max_address_fixed;
		a->info = tmp.info;
		a->revision_id = d[3];
		a->address.granularity = rd64(d + 5);
		a->address.minimum = rd64(d + 13);
		a->address.maximum = rd64(d + 21);
		a->address.translation_offset = rd64(d + 29);
		a->address.address_length = rd64(d + 37);
		a->type_specific = rd64(d + 45);
		return AE_OK;
	}
	case 0x89: { /* extended interrupt */
		if (len < 2)
			return AE_AML_OPERAND_VALUE;
		u8 count = d[1];

		if (!count || len < 2 + 4u * count)
			return AE_AML_OPERAND_VALUE;
		r->type = ACPI_RESOURCE_TYPE_EXTENDED_IRQ;
		struct acpi_resource_extended_irq *x = &r->data.extended_irq;

		x->producer_consumer = (d[0] & 1) ? ACPI_CONSUMER : ACPI_PRODUCER;
		x->triggering = (d[0] >> 1) & 1;
		x->polarity = (d[0] >> 2) & 1;
		x->shareable = (d[0] >> 3) & 1;
		x->wake_capable = (d[0] >> 4) & 1;
		x->interrupt_count = (u8)min((u32)count, (u32)ACPI_RESOURCE_MAX_IRQS);
		for (u32 i = 0; i < x->interrupt_count; i++)
			x->interrupts[i] = rd32(d + 2 + 4 * i);
		return AE_OK;
	}
	default:
		r->type = ACPI_RESOURCE_TYPE_OTHER;
		r->data.other.descriptor_type = tag;
		r->data.other.length = (u16)len;
		return AE_OK;
	}
}

acpi_status acpi_walk_resource_buffer(const u8 *buf, u32 length, acpi_walk_resource_callback callback,
				      void *context)
{
	struct acpi_resource *r;
	u32 at = 0;
	acpi_status s = AE_OK;

	if (!buf || !callback)
		return AE_BAD_PARAMETER;
	r = (struct acpi_resource *)kmalloc(sizeof(*r), GFP_KERNEL);
	if (!r)
		return AE_NO_MEMORY;
	for (;;) {
		if (at >= length) {
			s = AE_AML_NO_OPERAND; /* no end tag */
			break;
		}
		u8 tag = buf[at];
		bool large = tag & 0x80;
		u32 hdr = large ? 3 : 1;
		u32 len;

		if (large) {
			if (length - at < 3) {
				s = AE_AML_BUFFER_LIMIT;
				break;
			}
			len = rd16(buf + at + 1);
		} else {
			len = tag & 7;
		}
		if (length - at - hdr < len) {
			s = AE_AML_BUFFER_LIMIT;
			break;
		}
		s = decode(large ? tag : (u8)(tag & 0xF8), large, buf + at + hdr, len, r);
		if (s)
			break;
		s = callback(r, context);
		if (s == AE_CTRL_TERMINATE || r->type == ACPI_RESOURCE_TYPE_END_TAG) {
			s = AE_OK;
			break;
		}
		if (s)
			break;
		at += hdr + len;
	}
	kfree(r);
	return s;
}

acpi_status acpi_walk_resources(acpi_handle handle, const char *name, acpi_walk_resource_callback callback,
				void *context)
{
	struct acpi_buffer b = { ACPI_ALLOCATE_BUFFER, nullptr };

	if (!handle || !name || !callback)
		return AE_BAD_PARAMETER;
	acpi_status s = acpi_evaluate_object(handle, name, nullptr, &b);

	if (s)
		return s;
	union acpi_object *o = (union acpi_object *)b.pointer;

	if (!o || o->type != ACPI_TYPE_BUFFER)
		s = AE_TYPE;
	else
		s = acpi_walk_resource_buffer(o->buffer.pointer, o->buffer.length, callback, context);
	kfree(b.pointer);
	return s;
}

acpi_status acpi_resource_to_address64(struct acpi_resource *resource, struct acpi_resource_address64 *out)
{
	if (!resource || !out)
		return AE_BAD_PARAMETER;
	switch (resource->type) {
	case ACPI_RESOURCE_TYPE_ADDRESS16:
	case ACPI_RESOURCE_TYPE_ADDRESS32:
	case ACPI_RESOURCE_TYPE_ADDRESS64:
		*out = resource->data.address64;
		return AE_OK;
	default:
		return AE_BAD_PARAMETER;
	}
}
