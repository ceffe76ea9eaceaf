/*
 * The AML interpreter over fuzzed definition blocks: the first byte is the
 * block's revision (below 2: 32-bit integers), the rest its bytecode. The
 * block is loaded, then every method is evaluated with integer, string and
 * buffer arguments and every device's _CRS is walked, over a fake OS layer.
 * Nothing may crash, leak, read outside the input or run without bound.
 */
#include <acpi/interp.h>

#include "../host/acpi/fake_osl.h"
#include "fuzz_common.h"

void *__acpi_map_table(unsigned long, unsigned long)
{
	return nullptr;
}

void __acpi_unmap_table(void *, unsigned long) {}

u64 x86_default_get_root_pointer(void)
{
	return 0;
}

namespace {

struct walk_ctx {
	int evaluated;
};

acpi_status eval_cb(acpi_handle h, u32, void *context, void **)
{
	auto *c = (walk_ctx *)context;
	acpi_object_type t;

	if (acpi_get_type(h, &t) || ++c->evaluated > 64)
		return c->evaluated > 64 ? AE_CTRL_TERMINATE : AE_OK;
	if (t == ACPI_TYPE_DEVICE) {
		(void)acpi_walk_resources(h, "_CRS", [](struct acpi_resource *, void *) { return AE_OK; }, nullptr);
		return AE_OK;
	}
	static char text[] = "Windows 2009";
	static u8 bytes[6] = { 1, 2, 3, 4, 5, 6 };
	union acpi_object args[7];

	for (int i = 0; i < 7; i++) {
		if (i % 3 == 0) {
			args[i].integer.type = ACPI_TYPE_INTEGER;
			args[i].integer.value = (u64)i;
		} else if (i % 3 == 1) {
			args[i].string.type = ACPI_TYPE_STRING;
			args[i].string.length = sizeof(text) - 1;
			args[i].string.pointer = text;
		} else {
			args[i].buffer.type = ACPI_TYPE_BUFFER;
			args[i].buffer.length = sizeof(bytes);
			args[i].buffer.pointer = bytes;
		}
	}
	struct acpi_object_list list = { 7, args };
	struct acpi_buffer b = { ACPI_ALLOCATE_BUFFER, nullptr };

	if (t == ACPI_TYPE_METHOD || t == ACPI_TYPE_FIELD_UNIT || t == ACPI_TYPE_BUFFER_FIELD ||
	    t == ACPI_TYPE_PACKAGE) {
		(void)acpi_evaluate_object(h, nullptr, t == ACPI_TYPE_METHOD ? &list : nullptr, &b);
		free(b.pointer);
	}
	return AE_OK;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 || size > (1u << 20))
		return 0;
	std::vector<unsigned char> t(36, 0);

	memcpy(t.data(), "DSDT", 4);
	t[8] = data[0];
	t.insert(t.end(), data + 1, data + size);
	u32 len = (u32)t.size();

	memcpy(t.data() + 4, &len, 4);
	fake_accesses.clear();
	/* Firmware's methods spend a few thousand; a smaller budget keeps each input quick. */
	acpi_gbl_aml_op_budget = 50000;
	if (acpi_initialize_subsystem())
		return 0;
	(void)acpi_load_table((const struct acpi_table_header *)t.data(), nullptr);
	walk_ctx c = {};

	(void)acpi_walk_namespace(ACPI_TYPE_ANY, ACPI_ROOT_OBJECT, ACPI_UINT32_MAX, eval_cb, nullptr, &c, nullptr);
	(void)acpi_terminate();
	return 0;
}
