/*
 * The ACPI interpreter on this machine's own firmware (QEMU's q35 or pc):
 * the namespace loaded from the DSDT, the host bridge's identity and
 * resources, PCI interrupt routing, \_PIC told the interrupt model, and a
 * definition block loaded at run time whose hostile method is stopped.
 */
#include <acpi/interp.h>
#include <asm/acpi.h>
#include <vatok/ktest.h>
#include <vatok/slab.h>
#include <vatok/string.h>

namespace {

bool interp_up(struct ktest *test)
{
	if (acpi_disabled || !acpi_root_handle()) {
		ktest_skip(test, "ACPI is disabled");
		return false;
	}
	return true;
}

acpi_status eval_integer(acpi_handle h, const char *path, u64 *v)
{
	struct acpi_buffer b = { ACPI_ALLOCATE_BUFFER, nullptr };
	acpi_status s = acpi_evaluate_object(h, path, nullptr, &b);
	union acpi_object *o = (union acpi_object *)b.pointer;

	if (!s && (!o || o->type != ACPI_TYPE_INTEGER))
		s = AE_TYPE;
	if (!s)
		*v = o->integer.value;
	kfree(b.pointer);
	return s;
}

void host_bridge_identity_and_windows(struct ktest *test)
{
	acpi_handle pci0;
	u64 hid = 0, sta = 0;
	char id[8];

	if (!interp_up(test))
		return;
	KTEST_ASSERT_EQ(test, acpi_get_handle(nullptr, "\\_SB.PCI0", &pci0), AE_OK);
	KTEST_ASSERT_EQ(test, eval_integer(pci0, "_HID", &hid), AE_OK);
	acpi_eisa_id_to_string(id, (u32)hid);
	KTEST_EXPECT_TRUE(test, !strcmp(id, "PNP0A08") || !strcmp(id, "PNP0A03"));
	/* The bridge has no _STA: the bus reads it as present and working. */
	KTEST_EXPECT_EQ(test, eval_integer(pci0, "_STA", &sta), AE_NOT_FOUND);

	struct {
		bool cf8;
		int windows;
	} seen = {};
	KTEST_EXPECT_EQ(test,
			acpi_walk_resources(pci0, "_CRS",
					    [](struct acpi_resource *r, void *ctx) -> acpi_status {
						    auto *s = (decltype(seen) *)ctx;
						    struct acpi_resource_address64 a;

						    if (r->type == ACPI_RESOURCE_TYPE_IO && r->data.io.minimum == 0xCF8)
							    s->cf8 = true;
						    if (!acpi_resource_to_address64(r, &a) && a.producer_consumer == ACPI_PRODUCER)
							    s->windows++;
						    return AE_OK;
					    },
					    &seen),
			AE_OK);
	KTEST_EXPECT_TRUE(test, seen.cf8);
	KTEST_EXPECT_GE(test, seen.windows, 3);
}

void prt_and_pic(struct ktest *test)
{
	struct acpi_buffer b = { ACPI_ALLOCATE_BUFFER, nullptr };
	u64 picf = 0;

	if (!interp_up(test))
		return;
	KTEST_ASSERT_EQ(test, acpi_evaluate_object(nullptr, "\\_SB.PCI0._PRT", nullptr, &b), AE_OK);
	union acpi_object *o = (union acpi_object *)b.pointer;

	KTEST_EXPECT_EQ(test, o->type, (u32)ACPI_TYPE_PACKAGE);
	KTEST_EXPECT_GE(test, o->package.count, 4u);
	for (u32 i = 0; i < o->package.count; i++) {
		union acpi_object *e = &o->package.elements[i];

		if (e->type != ACPI_TYPE_PACKAGE || e->package.count != 4 ||
		    e->package.elements[2].type != ACPI_TYPE_LOCAL_REFERENCE || !e->package.elements[2].reference.handle) {
			ktest_fail(test, __FILE__, __LINE__, "_PRT entry %u is malformed", i);
			break;
		}
	}
	kfree(b.pointer);
	/* q35's firmware keeps the model \_PIC was given; pc's has no \_PIC. */
	if (eval_integer(nullptr, "\\PICF", &picf) == AE_OK)
		KTEST_EXPECT_EQ(test, picf, (u64)acpi_irq_model);
}

/* A table loaded at run time runs; its endless loop ends with a status. */
void loaded_block_runs_and_is_bounded(struct ktest *test)
{
	static const u8 aml[] = {
		0x14, 0x09, 'L', 'O', 'O', 'P', 0x00, 0xA2, 0x02, 0x01,	 /* Method(LOOP) { While(One) {} } */
		0x14, 0x09, 'V', 'T', 'K', 'R', 0x00, 0xA4, 0x0A, 0x2A, /* Method(VTKR) { Return(42) } */
	};
	u8 table[36 + sizeof(aml)] = {};
	struct acpi_buffer b = { ACPI_ALLOCATE_BUFFER, nullptr };
	u64 v = 0;

	if (!interp_up(test))
		return;
	memcpy(table, "SSDT", 4);
	u32 len = sizeof(table);

	memcpy(table + 4, &len, 4);
	table[8] = 2;
	memcpy(table + 16, "VTKTST", 6);
	memcpy(table + 36, aml, sizeof(aml));
	KTEST_ASSERT_EQ(test, acpi_load_table((struct acpi_table_header *)table, nullptr), AE_OK);
	KTEST_EXPECT_EQ(test, eval_integer(nullptr, "\\VTKR", &v), AE_OK);
	KTEST_EXPECT_EQ(test, v, 42u);
	KTEST_EXPECT_EQ(test, acpi_evaluate_object(nullptr, "\\LOOP", nullptr, &b), AE_AML_LOOP_TIMEOUT);
	kfree(b.pointer);
}

const struct ktest_case acpi_interp_cases[] = {
	KTEST_CASE(host_bridge_identity_and_windows),
	KTEST_CASE(prt_and_pic),
	KTEST_CASE(loaded_block_runs_and_is_bounded),
	{},
};

} // namespace

KTEST_SUITE(acpi_interp, acpi_interp_cases);
