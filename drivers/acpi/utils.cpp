/*
 * Evaluation utilities over the interpreter: typed evaluation of integers
 * and reference lists, the standard methods (_OST, _EJ0, _LCK, _REG, _ADR,
 * _SUB), _DSM and its function query, a package-to-record converter, the
 * _OSC evaluator with the platform-wide negotiation, and the printer that
 * puts an object's namespace path in front of a message. All may sleep.
 */
#include <acpi/interp.h>
#include <acpi/utils.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok/uuid.h>

#undef pr_fmt
#define pr_fmt(fmt) "ACPI: utils: " fmt

void acpi_handle_printk(const char *level, acpi_handle handle, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;
	char path[128];
	const char *p = "<n/a>";

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	if (!in_interrupt()) {
		struct acpi_buffer b = { sizeof(path), path };

		if (!acpi_get_name(handle, ACPI_FULL_PATHNAME, &b) && path[0])
			p = path;
	}
	printk("%sACPI: %s: %pV", level, p, &vaf);
	va_end(args);
}

void acpi_evaluation_failure_warn(acpi_handle handle, const char *name, acpi_status status)
{
	acpi_handle_printk(KERN_WARNING, handle, "%s evaluation failed: %s\n", name, acpi_format_exception(status));
}

acpi_status acpi_evaluate_integer(acpi_handle handle, const char *pathname, struct acpi_object_list *arguments,
				  unsigned long long *data)
{
	union acpi_object element;
	struct acpi_buffer buffer = { sizeof(element), &element };
	acpi_status status;

	if (!data)
		return AE_BAD_PARAMETER;
	status = acpi_evaluate_object(handle, pathname, arguments, &buffer);
	if (status) {
		acpi_handle_printk(KERN_DEBUG, handle, "Evaluate [%s]: %s\n", pathname ? pathname : "",
				   acpi_format_exception(status));
		return status;
	}
	if (!buffer.length || element.type != ACPI_TYPE_INTEGER) {
		acpi_handle_printk(KERN_DEBUG, handle, "Evaluate [%s]: %s\n", pathname ? pathname : "",
				   acpi_format_exception(AE_BAD_DATA));
		return AE_BAD_DATA;
	}
	*data = element.integer.value;
	return AE_OK;
}

acpi_status acpi_execute_simple_method(acpi_handle handle, const char *method, u64 arg)
{
	union acpi_object obj;
	struct acpi_object_list list = { 1, &obj };

	obj.integer.type = ACPI_TYPE_INTEGER;
	obj.integer.value = arg;
	return acpi_evaluate_object(handle, method, &list, nullptr);
}

bool acpi_has_method(acpi_handle handle, const char *name)
{
	acpi_handle tmp;

	return !acpi_get_handle(handle, name, &tmp);
}

acpi_status acpi_evaluate_reference(acpi_handle handle, const char *pathname, struct acpi_object_list *arguments,
				    struct acpi_handle_list *list)
{
	struct acpi_buffer buffer = { ACPI_ALLOCATE_BUFFER, nullptr };
	union acpi_object *package;
	acpi_status status;

	if (!list)
		return AE_BAD_PARAMETER;
	status = acpi_evaluate_object(handle, pathname, arguments, &buffer);
	if (status) {
		list->count = 0;
		return status;
	}
	package = (union acpi_object *)buffer.pointer;
	if (!buffer.length || !package || package->type != ACPI_TYPE_PACKAGE || !package->package.count) {
		status = AE_BAD_DATA;
		list->count = 0;
		goto end;
	}
	if (package->package.count > ACPI_MAX_HANDLES) {
		kfree(package);
		return AE_NO_MEMORY;
	}
	list->count = package->package.count;
	for (u32 i = 0; i < list->count; i++) {
		union acpi_object *element = &package->package.elements[i];

		if (element->type != ACPI_TYPE_LOCAL_REFERENCE) {
			status = AE_BAD_DATA;
			list->count = 0;
			break;
		}
		if (!element->reference.handle) {
			status = AE_NULL_ENTRY;
			list->count = 0;
			break;
		}
		list->handles[i] = element->reference.handle;
	}
end:
	if (status)
		acpi_handle_printk(KERN_DEBUG, handle, "Evaluate [%s]: %s\n", pathname ? pathname : "",
				   acpi_format_exception(status));
	kfree(buffer.pointer);
	return status;
}

acpi_status acpi_evaluate_ost(acpi_handle handle, u32 source_event, u32 status_code, struct acpi_buffer *status_buf)
{
	union acpi_object params[3];
	struct acpi_object_list arg_list = { 3, params };

	params[0].integer.type = ACPI_TYPE_INTEGER;
	params[0].integer.value = source_event;
	params[1].integer.type = ACPI_TYPE_INTEGER;
	params[1].integer.value = status_code;
	params[2].buffer.type = ACPI_TYPE_BUFFER;
	params[2].buffer.pointer = status_buf ? (u8 *)status_buf->pointer : nullptr;
	params[2].buffer.length = status_buf ? (u32)status_buf->length : 0;
	return acpi_evaluate_object(handle, "_OST", &arg_list, nullptr);
}

int acpi_get_local_address(acpi_handle handle, u32 *addr)
{
	unsigned long long adr;

	if (acpi_evaluate_integer(handle, "_ADR", nullptr, &adr))
		return -ENODATA;
	*addr = (u32)adr;
	return 0;
}

/* Sizes of one element in the record: head slot plus tail bytes. */
static acpi_status extract_element_size(union acpi_object *e, char f, u32 index, u32 *tail)
{
	switch (e->type) {
	case ACPI_TYPE_INTEGER:
		if (f == 'N')
			return AE_OK;
		if (f == 'S') {
			*tail += 9;
			return AE_OK;
		}
		pr_debug("Invalid package element [%d]: got number, expected [%c]\n", index, f);
		return AE_BAD_DATA;
	case ACPI_TYPE_STRING:
	case ACPI_TYPE_BUFFER: {
		u32 len = e->type == ACPI_TYPE_STRING ? e->string.length : e->buffer.length;

		if (f == 'S') {
			*tail += len + 1;
			return AE_OK;
		}
		if (f == 'B') {
			*tail += len;
			return AE_OK;
		}
		pr_debug("Invalid package element [%d] got string/buffer, expected [%c]\n", index, f);
		return AE_BAD_DATA;
	}
	case ACPI_TYPE_LOCAL_REFERENCE:
		if (f == 'R')
			return AE_OK;
		pr_debug("Invalid package element [%d] got reference, expected [%c]\n", index, f);
		return AE_BAD_DATA;
	default:
		pr_debug("Unsupported element at index=%d\n", index);
		return AE_SUPPORT;
	}
}

acpi_status acpi_extract_package(union acpi_object *package, struct acpi_buffer *format, struct acpi_buffer *buffer)
{
	u32 size_required = 0, tail = 0;

	if (!package || package->type != ACPI_TYPE_PACKAGE || package->package.count < 1) {
		pr_debug("Invalid package argument\n");
		return AE_BAD_PARAMETER;
	}
	if (!format || !format->pointer || format->length < 1) {
		pr_debug("Invalid format argument\n");
		return AE_BAD_PARAMETER;
	}
	if (!buffer) {
		pr_debug("Invalid buffer argument\n");
		return AE_BAD_PARAMETER;
	}
	u32 format_count = (u32)format->length - 1;
	const char *fmt = (const char *)format->pointer;

	if (format_count > package->package.count) {
		pr_debug("Format specifies more objects [%d] than present [%d]\n", format_count,
			 package->package.count);
		return AE_BAD_DATA;
	}
	for (u32 i = 0; i < format_count; i++) {
		acpi_status s = extract_element_size(&package->package.elements[i], fmt[i], i, &tail);

		if (s)
			return s;
	}
	size_required = 8 * format_count + tail;
	if (buffer->length == ACPI_ALLOCATE_BUFFER) {
		buffer->pointer = kzalloc(size_required, GFP_KERNEL);
		if (!buffer->pointer)
			return AE_NO_MEMORY;
		buffer->length = size_required;
	} else {
		if (buffer->length < size_required) {
			buffer->length = size_required;
			return AE_BUFFER_OVERFLOW;
		}
		if (buffer->length != size_required || !buffer->pointer)
			return AE_BAD_PARAMETER;
	}
	u8 *head = (u8 *)buffer->pointer;
	u8 *tailp = head + 8 * format_count;

	for (u32 i = 0; i < format_count; i++, head += 8) {
		union acpi_object *e = &package->package.elements[i];

		switch (e->type) {
		case ACPI_TYPE_INTEGER:
			if (fmt[i] == 'N') {
				memcpy(head, &e->integer.value, 8);
			} else {
				memcpy(head, &tailp, sizeof(tailp));
				memcpy(tailp, &e->integer.value, 8);
				tailp[8] = 0;
				tailp += 9;
			}
			break;
		case ACPI_TYPE_STRING:
		case ACPI_TYPE_BUFFER: {
			const u8 *src = e->type == ACPI_TYPE_STRING ? (const u8 *)e->string.pointer : e->buffer.pointer;
			u32 len = e->type == ACPI_TYPE_STRING ? e->string.length : e->buffer.length;

			memcpy(head, &tailp, sizeof(tailp));
			memcpy(tailp, src, len);
			tailp += len;
			if (fmt[i] == 'S')
				*tailp++ = 0;
			break;
		}
		case ACPI_TYPE_LOCAL_REFERENCE:
			memcpy(head, &e->reference.handle, sizeof(acpi_handle));
			break;
		}
	}
	return AE_OK;
}

union acpi_object *acpi_evaluate_dsm(acpi_handle handle, const guid_t *guid, u64 rev, u64 func,
				     union acpi_object *argv4)
{
	union acpi_object params[4];
	struct acpi_object_list input = { 4, params };
	struct acpi_buffer buf = { ACPI_ALLOCATE_BUFFER, nullptr };
	acpi_status ret;

	params[0].buffer.type = ACPI_TYPE_BUFFER;
	params[0].buffer.length = 16;
	params[0].buffer.pointer = (u8 *)guid;
	params[1].integer.type = ACPI_TYPE_INTEGER;
	params[1].integer.value = rev;
	params[2].integer.type = ACPI_TYPE_INTEGER;
	params[2].integer.value = func;
	if (argv4) {
		params[3] = *argv4;
	} else {
		params[3].package.type = ACPI_TYPE_PACKAGE;
		params[3].package.count = 0;
		params[3].package.elements = nullptr;
	}
	ret = acpi_evaluate_object(handle, "_DSM", &input, &buf);
	if (!ret)
		return (union acpi_object *)buf.pointer;
	if (ret != AE_NOT_FOUND)
		acpi_handle_printk(KERN_WARNING, handle, "failed to evaluate _DSM %pUb (0x%x)\n", guid, ret);
	return nullptr;
}

bool acpi_check_dsm(acpi_handle handle, const guid_t *guid, u64 rev, u64 funcs)
{
	union acpi_object *obj;
	u64 mask = 0;

	if (!funcs)
		return false;
	obj = acpi_evaluate_dsm(handle, guid, rev, 0, nullptr);
	if (!obj)
		return false;
	if (obj->type == ACPI_TYPE_INTEGER) {
		mask = obj->integer.value;
	} else if (obj->type == ACPI_TYPE_BUFFER) {
		for (u32 i = 0; i < obj->buffer.length && i < 8; i++)
			mask |= (u64)obj->buffer.pointer[i] << (i * 8);
	}
	kfree(obj);
	/* Bit 0 says the query itself is implemented; without it nothing is. */
	return (mask & 1) && (mask & funcs) == funcs;
}

/* _OSC */

bool osc_sb_apei_support_acked;
bool osc_sb_cppc2_support_acked;
bool osc_pc_lpi_support_confirmed;
bool osc_cpc_flexible_adr_space_confirmed;
bool osc_sb_native_usb4_support_confirmed;
u32 osc_sb_native_usb4_control;
__weak bool ghes_disable;

static const char sb_uuid_str[] = "0811B06E-4A27-44F9-8D60-3CBBC22E7B48";
static const char sb_usb_uuid_str[] = "23A0D13A-26AB-486C-9C5F-0FFA525A575A";

static void acpi_print_osc_error(acpi_handle handle, struct acpi_osc_context *context, const char *error)
{
	acpi_handle_printk(KERN_DEBUG, handle, "(%s): %s\n", context->uuid_str, error);
	pr_debug("_OSC request data:");
	for (u32 i = 0; i + 4 <= context->cap.length; i += 4) {
		u32 w;

		memcpy(&w, (u8 *)context->cap.pointer + i, 4);
		pr_cont(" %x", w);
	}
	pr_cont("\n");
}

acpi_status acpi_run_osc(acpi_handle handle, struct acpi_osc_context *context)
{
	union acpi_object in_params[4], *out_obj;
	struct acpi_object_list input = { 4, in_params };
	struct acpi_buffer output = { ACPI_ALLOCATE_BUFFER, nullptr };
	guid_t guid;
	acpi_status status;
	u32 errors, first_sent;

	if (!context)
		return AE_ERROR;
	if (guid_parse(context->uuid_str, &guid))
		return AE_ERROR;
	context->ret.length = ACPI_ALLOCATE_BUFFER;
	context->ret.pointer = nullptr;

	in_params[0].buffer.type = ACPI_TYPE_BUFFER;
	in_params[0].buffer.length = 16;
	in_params[0].buffer.pointer = (u8 *)&guid;
	in_params[1].integer.type = ACPI_TYPE_INTEGER;
	in_params[1].integer.value = (u64)context->rev;
	in_params[2].integer.type = ACPI_TYPE_INTEGER;
	in_params[2].integer.value = context->cap.length / 4;
	in_params[3].buffer.type = ACPI_TYPE_BUFFER;
	in_params[3].buffer.length = (u32)context->cap.length;
	in_params[3].buffer.pointer = (u8 *)context->cap.pointer;

	status = acpi_evaluate_object(handle, "_OSC", &input, &output);
	if (status)
		return status;
	if (!output.length)
		return AE_NULL_OBJECT;
	out_obj = (union acpi_object *)output.pointer;
	if (out_obj->type != ACPI_TYPE_BUFFER || out_obj->buffer.length != context->cap.length) {
		acpi_print_osc_error(handle, context, "_OSC evaluation returned wrong type");
		status = AE_TYPE;
		goto out_kfree;
	}
	memcpy(&errors, out_obj->buffer.pointer, 4);
	errors &= ~1u;
	memcpy(&first_sent, context->cap.pointer, 4);
	if (errors) {
		if (errors & (1u << 1))
			acpi_print_osc_error(handle, context, "_OSC request failed");
		if (errors & (1u << 2))
			acpi_print_osc_error(handle, context, "_OSC invalid UUID");
		if (errors & (1u << 3))
			acpi_print_osc_error(handle, context, "_OSC invalid revision");
		if (errors & (1u << 4)) {
			/* Masked capabilities on a query are an answer, not a failure. */
			if (!(first_sent & 1)) {
				status = AE_SUPPORT;
				goto out_kfree;
			}
		} else {
			status = AE_ERROR;
			goto out_kfree;
		}
	}
	context->ret.length = out_obj->buffer.length;
	context->ret.pointer = kmemdup(out_obj->buffer.pointer, context->ret.length, GFP_KERNEL);
	status = context->ret.pointer ? AE_OK : AE_NO_MEMORY;
out_kfree:
	kfree(output.pointer);
	return status;
}

void acpi_bus_osc_negotiate_platform_control(void)
{
	u32 capbuf[2];
	struct acpi_osc_context context = { (char *)sb_uuid_str, 1, { sizeof(capbuf), capbuf }, { 0, nullptr } };
	acpi_handle handle;

	capbuf[0] = 1;
	capbuf[1] = 0x002070EF | (ghes_disable ? 0 : 0x10);
	if (acpi_get_handle(nullptr, "\\_SB", &handle))
		return;
	if (acpi_run_osc(handle, &context))
		return;
	if (context.ret.length < 8) {
		kfree(context.ret.pointer);
		return;
	}
	u32 support;

	memcpy(&support, (u8 *)context.ret.pointer + 4, 4);
	kfree(context.ret.pointer);
	capbuf[0] = 0;
	capbuf[1] = support;
	if (acpi_run_osc(handle, &context))
		return;
	memcpy(&support, (u8 *)context.ret.pointer + 4, 4);
	kfree(context.ret.pointer);
	osc_sb_cppc2_support_acked = support & (1u << 6);
	osc_sb_apei_support_acked = support & (1u << 4);
	osc_pc_lpi_support_confirmed = support & (1u << 7);
	osc_cpc_flexible_adr_space_confirmed = support & (1u << 14);
	osc_sb_native_usb4_support_confirmed = support & (1u << 18);

	if (!osc_sb_native_usb4_support_confirmed)
		return;
	u32 usb[3] = { 0, 0, 0xF };
	struct acpi_osc_context uctx = { (char *)sb_usb_uuid_str, 1, { sizeof(usb), usb }, { 0, nullptr } };

	if (acpi_run_osc(handle, &uctx))
		return;
	if (uctx.ret.length != sizeof(usb)) {
		pr_info("USB4 _OSC: returned invalid length buffer\n");
		kfree(uctx.ret.pointer);
		return;
	}
	u32 control;

	memcpy(&control, (u8 *)uctx.ret.pointer + 8, 4);
	kfree(uctx.ret.pointer);
	osc_sb_native_usb4_control = 0xF & control;
	printk(KERN_INFO "ACPI: %s USB3%c DisplayPort%c PCIe%c XDomain%c\n", "USB4 _OSC: OS supports", '+', '+', '+',
	       '+');
	printk(KERN_INFO "ACPI: %s USB3%c DisplayPort%c PCIe%c XDomain%c\n", "USB4 _OSC: OS controls",
	       (control & 1) ? '+' : '-', (control & 2) ? '+' : '-', (control & 4) ? '+' : '-',
	       (control & 8) ? '+' : '-');
}
