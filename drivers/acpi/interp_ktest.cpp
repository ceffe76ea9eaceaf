/*
 * The ACPI interpreter on this machine's own firmware (QEMU's q35 or pc):
 * the namespace loaded from the DSDT, the host bridge's identity and
 * resources, PCI interrupt routing, \_PIC told the interrupt model, and a
 * definition block loaded at run time whose hostile method is stopped.
 */
#include <acpi/interp.h>
#include <acpi/processor.h>
#include <asm/acpi.h>
#include <vatok/completion.h>
#include <vatok/cpumask.h>
#include <vatok/percpu.h>
#include <vatok/workqueue.h>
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

/* Every processor the firmware declares maps to a CPU through _MAT or the MADT; the first is CPU 0. */
void processors_map_to_cpus(struct ktest *test)
{
	struct ctx {
		int seen, mapped, first;
	} c = { 0, 0, -1 };

	if (!interp_up(test))
		return;
	(void)acpi_walk_namespace(
		ACPI_TYPE_PROCESSOR, ACPI_ROOT_OBJECT, ACPI_UINT32_MAX,
		[](acpi_handle h, u32, void *context, void **) -> acpi_status {
			auto *c = (struct ctx *)context;
			union acpi_object obj;
			struct acpi_buffer b = { sizeof(obj), &obj };

			if (acpi_evaluate_object(h, nullptr, nullptr, &b) || obj.type != ACPI_TYPE_PROCESSOR)
				return AE_OK;
			int cpu = acpi_get_cpuid(h, 0, obj.processor.proc_id);

			if (c->seen++ == 0)
				c->first = cpu;
			if (cpu >= 0)
				c->mapped++;
			return AE_OK;
		},
		nullptr, &c, nullptr);
	KTEST_EXPECT_GE(test, c.seen, 1);
	KTEST_EXPECT_EQ(test, c.first, 0);
	KTEST_EXPECT_EQ(test, c.mapped, (int)num_online_cpus());
}

/*
 * Deferred calls (notify handlers) run on CPU 0 whichever processor queues
 * them: queued here from a work item on the last online processor.
 */
struct deferred_probe {
	struct work_struct work;
	struct completion done;
	int queued_on;
	int ran_on;
	acpi_status status;
};

void deferred_ran(void *context)
{
	auto *p = (struct deferred_probe *)context;

	p->ran_on = (int)raw_smp_processor_id();
	complete(&p->done);
}

void deferred_queue(struct work_struct *work)
{
	auto *p = container_of(work, struct deferred_probe, work);

	p->queued_on = (int)raw_smp_processor_id();
	p->status = acpi_os_execute(OSL_NOTIFY_HANDLER, deferred_ran, p);
	if (p->status)
		complete(&p->done);
}

void deferred_calls_run_on_cpu0(struct ktest *test)
{
	static struct deferred_probe p;
	unsigned int last = 0, cpu;

	if (!interp_up(test))
		return;
	for_each_online_cpu(cpu)
		last = cpu;
	p.ran_on = -1;
	init_completion(&p.done);
	INIT_WORK(&p.work, deferred_queue);
	KTEST_ASSERT_TRUE(test, queue_work_on((int)last, system_wq, &p.work));
	wait_for_completion(&p.done);
	flush_work(&p.work);
	KTEST_EXPECT_EQ(test, p.status, AE_OK);
	KTEST_EXPECT_EQ(test, p.queued_on, (int)last);
	KTEST_EXPECT_EQ(test, p.ran_on, 0);
}

const struct ktest_case acpi_interp_cases[] = {
	KTEST_CASE(deferred_calls_run_on_cpu0),
	KTEST_CASE(processors_map_to_cpus),
	KTEST_CASE(host_bridge_identity_and_windows),
	KTEST_CASE(prt_and_pic),
	KTEST_CASE(loaded_block_runs_and_is_bounded),
	{},
};

} // namespace

KTEST_SUITE(acpi_interp, acpi_interp_cases);
