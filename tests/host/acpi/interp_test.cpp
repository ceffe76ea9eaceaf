/*
 * The ACPI interpreter over QEMU's own tables (pc and q35 machines, stored
 * under fixtures/) and over small hostile definition blocks: loading,
 * evaluating every method, resource templates, _PRT, _OSI, and the bounds
 * that keep bad bytecode from hanging or crashing.
 */
#include <gtest/gtest.h>

#include "fake_osl.h"

#include <functional>
#include <map>

namespace {

const char *const machines[] = { "pc-smp1", "pc-smp4-hotplug", "q35-smp8", "q35-numa-pxb", "q35-nos3" };

std::string fixture(const std::string &machine, const std::string &table)
{
	return std::string(VATOK_SOURCE_DIR) + "/tests/host/acpi/fixtures/" + machine + "/" + table + ".dat";
}

struct interp {
	explicit interp(const std::vector<unsigned char> &dsdt)
	{
		fake_accesses.clear();
		fake_read_value = 0;
		EXPECT_EQ(acpi_initialize_subsystem(), AE_OK);
		load = acpi_load_table((const struct acpi_table_header *)dsdt.data(), nullptr);
	}
	~interp() { acpi_terminate(); }
	acpi_status load;
};

/* A definition block: header, then the bytecode. */
std::vector<unsigned char> block(const std::vector<unsigned char> &aml, unsigned char revision = 2)
{
	std::vector<unsigned char> t(36, 0);

	memcpy(t.data(), "DSDT", 4);
	t[8] = revision;
	t.insert(t.end(), aml.begin(), aml.end());
	unsigned len = (unsigned)t.size();

	memcpy(t.data() + 4, &len, 4);
	return t;
}

std::string path_of(acpi_handle h)
{
	char buf[256];
	struct acpi_buffer b = { sizeof(buf), buf };

	return acpi_get_name(h, ACPI_FULL_PATHNAME, &b) ? "" : buf;
}

void walk_all(const std::function<void(acpi_handle, acpi_object_type)> &fn)
{
	auto cb = [](acpi_handle h, u32, void *ctx, void **) -> acpi_status {
		acpi_object_type t;

		acpi_get_type(h, &t);
		(*(std::function<void(acpi_handle, acpi_object_type)> *)ctx)(h, t);
		return AE_OK;
	};
	acpi_walk_namespace(ACPI_TYPE_ANY, ACPI_ROOT_OBJECT, ACPI_UINT32_MAX, cb, nullptr, (void *)&fn, nullptr);
}

acpi_status eval_int(acpi_handle h, const char *name, unsigned long long *v)
{
	struct acpi_buffer b = { ACPI_ALLOCATE_BUFFER, nullptr };
	acpi_status s = acpi_evaluate_object(h, name, nullptr, &b);

	if (!s) {
		auto *o = (union acpi_object *)b.pointer;

		if (o && o->type == ACPI_TYPE_INTEGER)
			*v = o->integer.value;
		else
			s = AE_TYPE;
	}
	free(b.pointer);
	return s;
}

} // namespace

TEST(acpi_interp, qemu_tables_load_and_every_method_evaluates)
{
	for (const char *m : machines) {
		SCOPED_TRACE(m);
		auto dsdt = fake_read_file(fixture(m, "DSDT"));
		ASSERT_GT(dsdt.size(), 36u);
		interp in(dsdt);
		ASSERT_EQ(in.load, AE_OK);

		std::vector<std::string> names;
		int methods = 0, failed = 0;
		walk_all([&](acpi_handle h, acpi_object_type t) {
			names.push_back(path_of(h));
			if (t != ACPI_TYPE_METHOD)
				return;
			/* Arguments: as many zero integers as the method takes (at most 7 are passed). */
			union acpi_object args[7];
			for (auto &a : args) {
				a.integer.type = ACPI_TYPE_INTEGER;
				a.integer.value = 0;
			}
			struct acpi_object_list list = { 0, args };
			struct acpi_buffer b = { ACPI_ALLOCATE_BUFFER, nullptr };
			acpi_status s = acpi_evaluate_object(h, nullptr, &list, &b);
			/* A method taking arguments fails on missing ones; try with up to 7. */
			for (u32 n = 1; s == AE_AML_UNINITIALIZED && n <= 7; n++) {
				list.count = n;
				s = acpi_evaluate_object(h, nullptr, &list, &b);
			}
			methods++;
			if (s && s != AE_AML_OPERAND_TYPE && s != AE_AML_PACKAGE_LIMIT && s != AE_AML_BUFFER_LIMIT) {
				failed++;
				ADD_FAILURE() << path_of(h) << ": " << acpi_format_exception(s);
			}
			free(b.pointer);
		});
		EXPECT_GT(methods, 20);
		EXPECT_EQ(failed, 0);
		/* Names every QEMU machine declares. */
		for (const char *want : { "\\_SB_.PCI0", "\\_SB_.PCI0._PRT", "\\_SB_.PCI0._CRS", "\\_OSI", "\\_S5_" })
			EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
	}
}

TEST(acpi_interp, identities_and_resources_of_qemu_devices)
{
	for (const char *m : machines) {
		SCOPED_TRACE(m);
		interp in(fake_read_file(fixture(m, "DSDT")));
		ASSERT_EQ(in.load, AE_OK);

		acpi_handle pci0;
		ASSERT_EQ(acpi_get_handle(nullptr, "\\_SB.PCI0", &pci0), AE_OK);
		struct acpi_buffer b = { ACPI_ALLOCATE_BUFFER, nullptr };
		ASSERT_EQ(acpi_evaluate_object(pci0, "_HID", nullptr, &b), AE_OK);
		auto *o = (union acpi_object *)b.pointer;
		char id[9];
		ASSERT_EQ(o->type, (u32)ACPI_TYPE_INTEGER);
		acpi_eisa_id_to_string(id, (u32)o->integer.value);
		EXPECT_STREQ(id, m[0] == 'q' ? "PNP0A08" : "PNP0A03");
		free(b.pointer);

		/* The host bridge's windows: the configuration ports, the low I/O, and 32-bit memory. */
		struct seen {
			int io_windows = 0, mem_windows = 0, bus = 0;
			bool cf8 = false;
		} sn;
		ASSERT_EQ(acpi_walk_resources(pci0, "_CRS",
					      [](struct acpi_resource *r, void *ctx) -> acpi_status {
						      auto *s = (seen *)ctx;
						      struct acpi_resource_address64 a;
						      if (r->type == ACPI_RESOURCE_TYPE_IO && r->data.io.minimum == 0xCF8 &&
							  r->data.io.address_length == 8)
							      s->cf8 = true;
						      if (!acpi_resource_to_address64(r, &a)) {
							      if (a.resource_type == ACPI_IO_RANGE)
								      s->io_windows++;
							      if (a.resource_type == ACPI_MEMORY_RANGE)
								      s->mem_windows++;
							      if (a.resource_type == ACPI_BUS_NUMBER_RANGE)
								      s->bus++;
						      }
						      return AE_OK;
					      },
					      &sn),
			  AE_OK);
		EXPECT_TRUE(sn.cf8);
		EXPECT_EQ(sn.bus, 1);
		EXPECT_GE(sn.io_windows, 2);
		EXPECT_GE(sn.mem_windows, 1);

		/* Every _CRS in the namespace decodes to its end tag. */
		int crs = 0;
		walk_all([&](acpi_handle h, acpi_object_type t) {
			if (t != ACPI_TYPE_DEVICE)
				return;
			acpi_handle c;
			if (acpi_get_handle(h, "_CRS", &c))
				return;
			crs++;
			EXPECT_EQ(acpi_walk_resources(h, "_CRS", [](struct acpi_resource *, void *) { return AE_OK; },
						      nullptr),
				  AE_OK)
				<< path_of(h);
		});
		EXPECT_GT(crs, 5);
	}
}

TEST(acpi_interp, prt_routes_to_link_devices)
{
	for (const char *m : machines) {
		SCOPED_TRACE(m);
		interp in(fake_read_file(fixture(m, "DSDT")));
		ASSERT_EQ(in.load, AE_OK);
		struct acpi_buffer b = { ACPI_ALLOCATE_BUFFER, nullptr };
		ASSERT_EQ(acpi_evaluate_object(nullptr, "\\_SB.PCI0._PRT", nullptr, &b), AE_OK);
		auto *o = (union acpi_object *)b.pointer;
		ASSERT_EQ(o->type, (u32)ACPI_TYPE_PACKAGE);
		EXPECT_GE(o->package.count, 4u);
		for (u32 i = 0; i < o->package.count; i++) {
			auto *e = &o->package.elements[i];
			ASSERT_EQ(e->type, (u32)ACPI_TYPE_PACKAGE);
			ASSERT_EQ(e->package.count, 4u);
			EXPECT_EQ(e->package.elements[0].integer.value & 0xFFFF, 0xFFFFu);
			EXPECT_LT(e->package.elements[1].integer.value, 4u);
			/* The source is a link device the namespace has. */
			ASSERT_EQ(e->package.elements[2].type, (u32)ACPI_TYPE_LOCAL_REFERENCE);
			ASSERT_NE(e->package.elements[2].reference.handle, nullptr);
			acpi_object_type t;
			acpi_get_type(e->package.elements[2].reference.handle, &t);
			EXPECT_EQ(t, (u32)ACPI_TYPE_DEVICE);
		}
		free(b.pointer);
	}
}

TEST(acpi_interp, osi_answers_from_the_interface_list)
{
	interp in(block({}));
	ASSERT_EQ(in.load, AE_OK);
	const struct {
		const char *name;
		unsigned long long want;
	} cases[] = { { "Windows 2009", ~0ull }, { "Module Device", ~0ull }, { "Vatok", 0 }, { "", 0 } };
	for (auto &c : cases) {
		union acpi_object arg;
		arg.string.type = ACPI_TYPE_STRING;
		arg.string.pointer = (char *)c.name;
		arg.string.length = (u32)strlen(c.name);
		struct acpi_object_list l = { 1, &arg };
		struct acpi_buffer b = { ACPI_ALLOCATE_BUFFER, nullptr };
		ASSERT_EQ(acpi_evaluate_object(nullptr, "\\_OSI", &l, &b), AE_OK) << c.name;
		EXPECT_EQ(((union acpi_object *)b.pointer)->integer.value, c.want) << c.name;
		free(b.pointer);
	}
	EXPECT_EQ(acpi_install_interface("Vatok"), AE_OK);
	EXPECT_EQ(acpi_remove_interface("Windows 2009"), AE_OK);
	EXPECT_EQ(acpi_remove_interface("Windows 2009"), AE_NOT_EXIST);
}

/* Small hand-written bytecode: methods M000.. with a body. */
std::vector<unsigned char> method(const char *name, unsigned char flags, const std::vector<unsigned char> &body)
{
	std::vector<unsigned char> m = { 0x14 };
	unsigned len = (unsigned)body.size() + 5 + 2;
	m.push_back((unsigned char)(0x40 | (len & 0xF)));
	m.push_back((unsigned char)(len >> 4));
	m.insert(m.end(), name, name + 4);
	m.push_back(flags);
	m.insert(m.end(), body.begin(), body.end());
	return m;
}

TEST(acpi_interp, arithmetic_stores_and_integer_width)
{
	/* Return (Add (Ones, 2)): wraps at 32 bits below revision 2, at 64 from revision 2 on. */
	auto body = method("MADD", 0, { 0xA4, 0x72, 0xFF, 0x0A, 0x02, 0x00 });
	const struct {
		unsigned char revision;
		unsigned long long want;
	} cases[] = { { 1, 1 }, { 2, 1 } };
	for (auto &c : cases) {
		interp in(block(body, c.revision));
		ASSERT_EQ(in.load, AE_OK);
		unsigned long long v = 99;
		ASSERT_EQ(eval_int(nullptr, "\\MADD", &v), AE_OK);
		EXPECT_EQ(v, c.want);
	}
	/* Local0 = Buffer(4){1,2,3,4}; CreateWordField(Local0... ) is not allowed on a local copy; use Index. */
	auto idx = method("MIDX", 0,
			  { 0x70, 0x11, 0x07, 0x0A, 0x04, 0x01, 0x02, 0x03, 0x04, 0x60,	 // Store(Buffer..., Local0)
			    0x70, 0x0A, 0x09, 0x88, 0x60, 0x01, 0x00,			 // Store(9, Index(Local0, 1))
			    0xA4, 0x83, 0x88, 0x60, 0x01, 0x00 });			 // Return(DerefOf(Index(Local0,1)))
	interp in(block(idx));
	ASSERT_EQ(in.load, AE_OK);
	unsigned long long v = 0;
	ASSERT_EQ(eval_int(nullptr, "\\MIDX", &v), AE_OK);
	EXPECT_EQ(v, 9u);
}

TEST(acpi_interp, hostile_bytecode_ends_with_a_status)
{
	const struct {
		const char *what;
		std::vector<unsigned char> body;
		acpi_status want;
	} cases[] = {
		{ "endless While", { 0xA2, 0x02, 0x01 }, AE_AML_LOOP_TIMEOUT },
		{ "self recursion", { 0xA4, 'M', 'B', 'A', 'D' }, AE_AML_NESTING },
		{ "divide by zero", { 0xA4, 0x78, 0x01, 0x00, 0x00, 0x00 }, AE_AML_DIVIDE_BY_ZERO },
		{ "index past a package", { 0xA4, 0x83, 0x88, 0x12, 0x03, 0x01, 0x00, 0x0A, 0x05, 0x00 },
		  AE_AML_PACKAGE_LIMIT },
		{ "uninitialised local", { 0xA4, 0x60 }, AE_AML_UNINITIALIZED },
		{ "unknown opcode", { 0xA4, 0x02 }, AE_AML_BAD_OPCODE },
		{ "string without its end", { 0xA4, 0x0D, 'a', 'b' }, AE_AML_TRUNCATED },
		{ "field outside its region",
		  { 0x5B, 0x80, 'R', 'E', 'G', '0', 0x01, 0x0A, 0x10, 0x01,		     // OperationRegion(REG0, IO, 0x10, 1)
		    0x5B, 0x81, 0x0B, 'R', 'E', 'G', '0', 0x01, 'F', 'L', 'D', '0', 0x10,   // Field(REG0, ByteAcc) { FLD0, 16 }
		    0xA4, 'F', 'L', 'D', '0' },
		  AE_AML_REGION_LIMIT },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		interp in(block(method("MBAD", 0, c.body)));
		ASSERT_EQ(in.load, AE_OK);
		struct acpi_buffer b = { ACPI_ALLOCATE_BUFFER, nullptr };
		EXPECT_EQ(acpi_evaluate_object(nullptr, "\\MBAD", nullptr, &b), c.want);
		free(b.pointer);
	}
}

TEST(acpi_interp, truncated_and_corrupt_tables_load_without_harm)
{
	auto dsdt = fake_read_file(fixture("q35-smp8", "DSDT"));
	ASSERT_GT(dsdt.size(), 1000u);
	for (size_t cut : { size_t(37), size_t(100), dsdt.size() / 2, dsdt.size() - 1 }) {
		std::vector<unsigned char> t(dsdt.begin(), dsdt.begin() + (long)cut);
		unsigned len = (unsigned)cut;
		memcpy(t.data() + 4, &len, 4);
		interp in(t);
		EXPECT_EQ(in.load, AE_OK) << cut;
	}
	for (size_t at = 40; at < dsdt.size(); at += 97) {
		auto t = dsdt;
		t[at] ^= 0x5A;
		interp in(t);
		(void)in.load;
	}
}

/* Resource decoding, evaluation utilities, _OSC and processor matching over the interpreter. */

#include <acpi/processor.h>
#include <acpi/resource.h>
#include <acpi/utils.h>

static std::vector<u32> registered_gsis;
int acpi_register_gsi(void *, u32 gsi, int, int)
{
	registered_gsis.push_back(gsi);
	return (int)gsi + 100;
}
int acpi_get_override_irq(u32, int *, int *)
{
	return -1;
}

namespace {

struct decoded {
	bool ok;
	struct resource_win win;
};

std::vector<decoded> decode_all(const std::vector<unsigned char> &tmpl)
{
	std::vector<decoded> out;
	acpi_walk_resource_buffer(
		tmpl.data(), (u32)tmpl.size(),
		[](struct acpi_resource *r, void *ctx) -> acpi_status {
			auto *v = (std::vector<decoded> *)ctx;
			if (r->type == ACPI_RESOURCE_TYPE_END_TAG)
				return AE_OK;
			decoded d = {};
			/* The first decoder of the record's kind leaves its flags set, even when it refuses the range. */
			d.ok = acpi_dev_resource_memory(r, &d.win.res);
			if (!d.win.res.flags)
				d.ok = acpi_dev_resource_io(r, &d.win.res);
			if (!d.win.res.flags)
				d.ok = acpi_dev_resource_address_space(r, &d.win);
			if (!d.win.res.flags)
				d.ok = acpi_dev_resource_ext_address_space(r, &d.win);
			if (!d.ok && (r->type == ACPI_RESOURCE_TYPE_IRQ || r->type == ACPI_RESOURCE_TYPE_EXTENDED_IRQ)) {
				for (int i = 0; acpi_dev_resource_interrupt(r, i, &d.win.res); i++)
					v->push_back(d);
				return AE_OK;
			}
			v->push_back(d);
			return AE_OK;
		},
		&out);
	return out;
}

} // namespace

TEST(acpi_resource, decoders_check_ranges_and_translate_windows)
{
	const unsigned long dis = IORESOURCE_DISABLED | IORESOURCE_UNSET;
	const struct {
		const char *what;
		std::vector<unsigned char> tmpl;
		bool ok;
		u64 start, end, offset;
		unsigned long flags; /* flags that must be set */
	} cases[] = {
		{ "fixed I/O ending at 0x10002", { 0x4B, 0xFF, 0x03, 0x04, 0x79, 0x00 }, true, 0x3FF, 0x402, 0, IORESOURCE_IO },
		{ "I/O 0xFFFF length 4 (end 0x10002) stays", { 0x47, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x04, 0x79, 0x00 },
		  true, 0xFFFF, 0x10002, 0, IORESOURCE_IO | ACPI_RES_IO_16BIT_ADDR },
		{ "I/O 0xFFFF length 5 is disabled", { 0x47, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x05, 0x79, 0x00 }, false,
		  0xFFFF, 0x10003, 0, IORESOURCE_IO | dis },
		{ "I/O of length 0 is disabled", { 0x47, 0x01, 0x00, 0x10, 0x00, 0x10, 0x01, 0x00, 0x79, 0x00 }, false, 0x1000,
		  0xFFF, 0, dis },
		{ "Memory24 0x0C00 length 0x10", { 0x81, 0x09, 0x00, 0x01, 0x00, 0x0C, 0x00, 0x0C, 0x00, 0x00, 0x10, 0x00, 0x79, 0x00 },
		  true, 0xC0000, 0xC0FFF, 0, IORESOURCE_MEM | ACPI_RES_MEM_WRITEABLE },
		{ "QWord memory producer translated",
		  { 0x8A, 0x2B, 0x00, 0x00, 0x0C, 0x06,
		    0, 0, 0, 0, 0, 0, 0, 0,	      0, 0, 0, 0x80, 0, 0, 0, 0,  0xFF, 0xFF, 0xFF, 0x8F, 0, 0, 0, 0,
		    0, 0, 0, 0, 1, 0, 0, 0,	      0, 0, 0, 0x10, 0, 0, 0, 0,  0x79, 0x00 },
		  true, 0x180000000ull, 0x18FFFFFFFull, 0x100000000ull, IORESOURCE_MEM | IORESOURCE_WINDOW | IORESOURCE_PREFETCH },
		{ "QWord memory consumer keeps offset 0",
		  { 0x8A, 0x2B, 0x00, 0x00, 0x0D, 0x00,
		    0, 0, 0, 0, 0, 0, 0, 0,	      0, 0, 0, 0x80, 0, 0, 0, 0,  0xFF, 0xFF, 0xFF, 0x8F, 0, 0, 0, 0,
		    0, 0, 0, 0, 1, 0, 0, 0,	      0, 0, 0, 0x10, 0, 0, 0, 0,  0x79, 0x00 },
		  true, 0x80000000ull, 0x8FFFFFFFull, 0, IORESOURCE_MEM },
		{ "vendor resource type dropped",
		  { 0x88, 0x0D, 0x00, 0xC0, 0x0C, 0x00, 0, 0, 0, 0x10, 0xFF, 0x1F, 0, 0, 0, 0x10, 0x79, 0x00 }, false, 0, 0, 0, 0 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		auto d = decode_all(c.tmpl);
		ASSERT_EQ(d.size(), 1u);
		EXPECT_EQ(d[0].ok, c.ok);
		if (c.flags) {
			EXPECT_EQ(d[0].win.res.flags & c.flags, c.flags);
			EXPECT_EQ(d[0].win.res.start, c.start);
			EXPECT_EQ(d[0].win.res.end, c.end);
		}
		EXPECT_EQ(d[0].win.offset, c.offset);
	}
	/* An IRQ descriptor listing three interrupts gives three; GSI 0 and 2 are disabled, never registered. */
	registered_gsis.clear();
	auto irqs = decode_all({ 0x23, 0x20, 0x0C, 0x18, 0x79, 0x00 }); /* IRQ 5, 10, 11; active low, level, shared */
	ASSERT_EQ(irqs.size(), 3u);
	EXPECT_EQ(irqs[1].win.res.start, 110u);
	EXPECT_EQ(irqs[1].win.res.flags, ACPI_RES_IRQ | ACPI_RES_IRQ_LOWLEVEL | ACPI_RES_IRQ_SHAREABLE);
	auto bad = decode_all({ 0x22, 0x05, 0x00, 0x79, 0x00 }); /* IRQ 0 and 2 */
	ASSERT_EQ(bad.size(), 2u);
	for (auto &b : bad)
		EXPECT_EQ(b.win.res.flags & (ACPI_RES_IRQ | dis), ACPI_RES_IRQ | dis);
	EXPECT_EQ(registered_gsis, (std::vector<u32>{ 5, 10, 11 }));
	/* A template cut short or without an end tag fails the walk. */
	EXPECT_NE(acpi_walk_resource_buffer((const u8 *)"\x47\x01\xFF", 3, [](struct acpi_resource *, void *) { return AE_OK; },
					    nullptr),
		  AE_OK);
	EXPECT_EQ(acpi_dev_get_irq_type(ACPI_EDGE_SENSITIVE_TRIGGER, ACPI_ACTIVE_LOW_POLARITY), 2u);
	EXPECT_EQ(acpi_dev_get_irq_type(ACPI_LEVEL_SENSITIVE_TRIGGER, ACPI_ACTIVE_BOTH_POLARITY), 0u);
}

TEST(acpi_resource, collecting_from_a_device)
{
	/* Device(DEV0) { Name(_CRS, ResourceTemplate() { IO(Decode16, 0x60, 0x60, 1, 1) }) } */
	std::vector<unsigned char> aml = { 0x5B, 0x82, 0x18, 'D', 'E', 'V', '0', 0x08, '_', 'C', 'R', 'S', 0x11, 0x0D,
					   0x0A, 0x0A, 0x47, 0x01, 0x60, 0x00, 0x60, 0x00, 0x01, 0x01, 0x79, 0x00 };
	interp in(block(aml));
	ASSERT_EQ(in.load, AE_OK);
	acpi_handle dev;
	ASSERT_EQ(acpi_get_handle(nullptr, "\\DEV0", &dev), AE_OK);
	LIST_HEAD(list);
	ASSERT_EQ(acpi_dev_get_resources_handle(dev, &list, nullptr, nullptr), 1);
	auto *e = list_first_entry(&list, struct resource_entry, node);
	EXPECT_EQ(e->res->start, 0x60u);
	EXPECT_EQ(acpi_dev_get_resources_handle(dev, &list, nullptr, nullptr), -EINVAL); /* not empty */
	acpi_dev_free_resource_list(&list);
	EXPECT_EQ(acpi_dev_get_memory_resources_handle(dev, &list), 0);
	EXPECT_EQ(acpi_dev_get_resources_handle(acpi_root_handle(), &list, nullptr, nullptr), 0); /* no _CRS */
}

TEST(acpi_utils, extract_package_layout_and_sizes)
{
	union acpi_object elems[2];
	elems[0].integer.type = ACPI_TYPE_INTEGER;
	elems[0].integer.value = 5;
	elems[1].string.type = ACPI_TYPE_STRING;
	elems[1].string.length = 2;
	elems[1].string.pointer = (char *)"ab";
	union acpi_object pkg;
	pkg.package.type = ACPI_TYPE_PACKAGE;
	pkg.package.count = 2;
	pkg.package.elements = elems;
	struct acpi_buffer fmt = { 3, (void *)"NS" };

	unsigned char small[10];
	struct acpi_buffer buf = { sizeof(small), small };
	EXPECT_EQ(acpi_extract_package(&pkg, &fmt, &buf), AE_BUFFER_OVERFLOW);
	EXPECT_EQ(buf.length, 19u);

	buf = { ACPI_ALLOCATE_BUFFER, nullptr };
	ASSERT_EQ(acpi_extract_package(&pkg, &fmt, &buf), AE_OK);
	EXPECT_EQ(buf.length, 19u);
	u64 v;
	char *p;
	memcpy(&v, buf.pointer, 8);
	memcpy(&p, (char *)buf.pointer + 8, 8);
	EXPECT_EQ(v, 5u);
	EXPECT_EQ(p, (char *)buf.pointer + 16);
	EXPECT_STREQ(p, "ab");
	free(buf.pointer);

	struct acpi_buffer too_many = { 4, (void *)"NSN" };
	buf = { ACPI_ALLOCATE_BUFFER, nullptr };
	EXPECT_EQ(acpi_extract_package(&pkg, &too_many, &buf), AE_BAD_DATA);
	struct acpi_buffer wrong = { 3, (void *)"SN" };
	EXPECT_EQ(acpi_extract_package(&pkg, &wrong, &buf), AE_BAD_DATA);
}

TEST(acpi_utils, dsm_query_mask_and_osc_answers)
{
	const guid_t g = {};
	const struct {
		unsigned char mask;
		u64 funcs;
		bool want;
	} dsm_cases[] = { { 0x0B, 0x2, true }, { 0x0B, 0xA, true }, { 0x0B, 0x4, false }, { 0x0A, 0x2, false }, { 0x0B, 0, false } };
	for (auto &c : dsm_cases) {
		/* Method(_DSM, 4) { Return(Buffer(1) { mask }) } */
		interp in(block(method("_DSM", 4, { 0xA4, 0x11, 0x03, 0x01, c.mask })));
		ASSERT_EQ(in.load, AE_OK);
		EXPECT_EQ(acpi_check_dsm(acpi_root_handle(), &g, 0, c.funcs), c.want) << (int)c.mask << " " << c.funcs;
	}

	const struct {
		const char *what;
		std::vector<unsigned char> answer; /* Return (Buffer (n) { ... }) */
		u32 query;
		acpi_status want;
	} osc_cases[] = {
		{ "query bit echoed", { 0x01, 0, 0, 0, 0xFF, 0, 0, 0 }, 1, AE_OK },
		{ "masked on a query", { 0x11, 0, 0, 0, 0x0F, 0, 0, 0 }, 1, AE_OK },
		{ "masked on a request", { 0x10, 0, 0, 0, 0x0F, 0, 0, 0 }, 0, AE_SUPPORT },
		{ "request failed", { 0x02, 0, 0, 0, 0, 0, 0, 0 }, 0, AE_ERROR },
		{ "12 bytes for 8", { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, 1, AE_TYPE },
	};
	for (auto &c : osc_cases) {
		SCOPED_TRACE(c.what);
		std::vector<unsigned char> body = { 0xA4, 0x11, (unsigned char)(3 + c.answer.size()), 0x0A,
						    (unsigned char)c.answer.size() };
		body.insert(body.end(), c.answer.begin(), c.answer.end());
		interp in(block(method("_OSC", 4, body)));
		ASSERT_EQ(in.load, AE_OK);
		u32 cap[2] = { c.query, 0x2070FF };
		struct acpi_osc_context ctx = { (char *)"0811B06E-4A27-44F9-8D60-3CBBC22E7B48", 1, { sizeof(cap), cap },
						{ 0, nullptr } };
		EXPECT_EQ(acpi_run_osc(acpi_root_handle(), &ctx), c.want);
		if (!c.want)
			EXPECT_EQ(ctx.ret.length, 8u);
		free(ctx.ret.pointer);
		struct acpi_osc_context bad = { (char *)"0811B06E-4A27-44F9-8D60-3CBBC22E7BX8", 1, { sizeof(cap), cap },
						{ 0, nullptr } };
		EXPECT_EQ(acpi_run_osc(acpi_root_handle(), &bad), AE_ERROR);
	}
}

TEST(acpi_processor, entries_match_only_within_their_length)
{
	const u8 lapic[8] = { 0, 8, 3, 7, 1, 0, 0, 0 };	 /* processor 3 -> APIC 7, enabled */
	const u8 x2apic[16] = { 9, 16, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0 };
	u8 sapic[16] = { 7, 16, 3, 1, 2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0 };
	u8 gicc[80] = { 11, 76 };
	gicc[12] = 1;					 /* enabled */
	gicc[8] = 3;					 /* uid */
	gicc[68] = 0x42;				 /* mpidr */
	phys_cpuid_t phys;
	const struct {
		const char *what;
		const u8 *e;
		unsigned long room;
		bool device;
		bool match;
		phys_cpuid_t want;
	} cases[] = {
		{ "local APIC by processor ID", lapic, 8, false, true, 7 },
		{ "local APIC in a Device is still matched by its processor ID", lapic, 8, true, true, 7 },
		{ "_MAT of two bytes", lapic, 2, false, false, 0 },
		{ "local APIC cut at 7 bytes", lapic, 7, false, false, 0 },
		{ "x2APIC for a Device", x2apic, 16, true, true, 9 },
		{ "x2APIC never for a Processor", x2apic, 16, false, false, 0 },
		{ "SAPIC of 16 bytes for a Device", sapic, 16, true, true, 0x102 },
		{ "GICC of 76 bytes", gicc, 80, true, true, 0x42 },
		{ "GICC in a 40-byte buffer", gicc, 40, true, false, 0 },
	};
	for (auto &c : cases) {
		phys = PHYS_CPUID_INVALID;
		EXPECT_EQ(acpi_match_madt_entry(c.e, c.room, c.device, 3, &phys), c.match) << c.what;
		if (c.match)
			EXPECT_EQ(phys, c.want) << c.what;
	}
	sapic[1] = 15;
	EXPECT_FALSE(acpi_match_madt_entry(sapic, 16, true, 3, &phys)) << "SAPIC of 15 bytes for a Device";
	EXPECT_TRUE(acpi_match_madt_entry(sapic, 16, false, 3, &phys)) << "SAPIC of 15 bytes for a Processor";
	gicc[1] = 75;
	EXPECT_FALSE(acpi_match_madt_entry(gicc, 80, true, 3, &phys)) << "GICC of 75 bytes";

	/* QEMU's MADTs: processor i is APIC i; the walk stops at a zero-length entry. */
	for (const char *m : machines) {
		auto madt = fake_read_file(fixture(m, "APIC"));
		ASSERT_GT(madt.size(), 44u);
		EXPECT_EQ(acpi_madt_lookup((const struct acpi_table_header *)madt.data(), false, 0), 0u) << m;
		EXPECT_EQ(acpi_madt_lookup((const struct acpi_table_header *)madt.data(), false, 200), PHYS_CPUID_INVALID);
		madt[45] = 0; /* first entry's length */
		EXPECT_EQ(acpi_madt_lookup((const struct acpi_table_header *)madt.data(), false, 0), PHYS_CPUID_INVALID);
	}
	EXPECT_EQ(acpi_pdc_capabilities(false, false, false, false), 0x19Au);
	EXPECT_EQ(acpi_pdc_capabilities(false, true, false, false), 0x19Eu);
	EXPECT_EQ(acpi_pdc_capabilities(true, false, true, false), 0xBBBu);
	EXPECT_EQ(acpi_pdc_capabilities(true, false, true, true), 0x8BBu);
}

#include <acpi/osi.h>
#include <vatok/sprintf.h>

namespace {

/* Whether \_OSI answers true for name. */
bool osi(const char *name)
{
	union acpi_object arg;
	arg.string.type = ACPI_TYPE_STRING;
	arg.string.pointer = (char *)name;
	arg.string.length = (u32)strlen(name);
	struct acpi_object_list l = { 1, &arg };
	struct acpi_buffer b = { ACPI_ALLOCATE_BUFFER, nullptr };
	if (acpi_evaluate_object(nullptr, "\\_OSI", &l, &b))
		return false;
	bool r = ((union acpi_object *)b.pointer)->integer.value != 0;
	free(b.pointer);
	return r;
}

} // namespace

TEST(acpi_osi, option_requests_applied_in_order)
{
	const struct {
		const char *what;
		std::vector<const char *> options;
		std::vector<std::pair<const char *, bool>> answers;
	} cases[] = {
		{ "defaults", {}, { { "Windows 2009", true }, { "Module Device", true }, { "Vatok", false } } },
		{ "all vendors off, then Vatok", { "!", "Vatok" },
		  { { "Windows 2009", false }, { "Vatok", true }, { "Module Device", true } } },
		{ "everything off", { "!*" }, { { "Windows 2009", false }, { "Module Device", false } } },
		{ "vendor removal cancelled", { "!", "!!" }, { { "Windows 2012", true } } },
		{ "Darwin alone, then restored", { "Darwin", "!Darwin" }, { { "Windows 2009", true }, { "Darwin", false } } },
		{ "Darwin", { "Darwin" }, { { "Windows 2009", false }, { "Darwin", true } } },
		{ "one name removed", { "!Windows 2009" }, { { "Windows 2009", false }, { "Windows 2012", true } } },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		acpi_osi_reset_for_test();
		for (auto *o : c.options)
			osi_setup((char *)o);
		interp in(block({}));
		acpi_osi_init();
		for (auto &a : c.answers)
			EXPECT_EQ(osi(a.first), a.second) << a.first;
	}
	/* An empty value removes _OSI altogether, and later requests are ignored. */
	acpi_osi_reset_for_test();
	osi_setup((char *)"");
	osi_setup((char *)"Vatok");
	{
		interp in(block({}));
		acpi_handle h;
		EXPECT_EQ(acpi_get_handle(nullptr, "\\_OSI", &h), AE_NOT_FOUND);
	}
	/* A 17th distinct name is dropped. */
	acpi_osi_reset_for_test();
	char names[14][8];
	for (int i = 0; i < 14; i++) {
		snprintf(names[i], sizeof(names[i]), "Name%d", i);
		osi_setup(names[i]);
	}
	{
		interp in(block({}));
		acpi_osi_init();
		EXPECT_TRUE(osi("Name11"));
		EXPECT_FALSE(osi("Name12"));
	}
	acpi_osi_reset_for_test();
}

TEST(acpi_osi, blacklist_by_oem_revision)
{
	static struct acpi_table_header dsdt;
	auto get = [](const char *sig) -> struct acpi_table_header * { return strcmp(sig, "DSDT") ? nullptr : &dsdt; };
	const struct {
		u32 revision;
		int want;
	} cases[] = { { 0x104, 1 }, { 0x105, 1 }, { 0x106, 0 } };
	for (auto &c : cases) {
		memcpy(dsdt.signature, "DSDT", 4);
		memcpy(dsdt.oem_id, "IBM   ", 6);
		memcpy(dsdt.oem_table_id, "TP600E  ", 8);
		dsdt.oem_revision = c.revision;
		EXPECT_EQ(acpi_blacklisted_in(get), c.want) << c.revision;
	}
	memcpy(dsdt.oem_id, "BOCHS ", 6);
	EXPECT_EQ(acpi_blacklisted_in(get), 0);
}

TEST(acpi_processor, qemu_processors_map_to_their_madt_apic_ids)
{
	for (const char *m : machines) {
		SCOPED_TRACE(m);
		auto madt = fake_read_file(fixture(m, "APIC"));
		interp in(fake_read_file(fixture(m, "DSDT")));
		ASSERT_EQ(in.load, AE_OK);
		/* Enabled local APIC entries: QEMU numbers processor i with APIC ID i. */
		u32 enabled = 0;
		for (u32 at = 44; at + 8 <= madt.size() && madt[at + 1] >= 2; at += madt[at + 1])
			if (madt[at] == 0 && (madt[at + 4] & 1))
				enabled++;
		ASSERT_GT(enabled, 0u);
		std::vector<u32> uids;
		walk_all([&](acpi_handle h, acpi_object_type t) {
			/* QEMU declares its processors with Processor statements: matched by processor ID. */
			if (t != ACPI_TYPE_PROCESSOR)
				return;
			union acpi_object po;
			struct acpi_buffer pb = { sizeof(po), &po };
			ASSERT_EQ(acpi_evaluate_object(h, nullptr, nullptr, &pb), AE_OK);
			ASSERT_EQ(po.type, (u32)ACPI_TYPE_PROCESSOR);
			u32 id = po.processor.proc_id;
			phys_cpuid_t phys = PHYS_CPUID_INVALID;
			struct acpi_buffer b = { ACPI_ALLOCATE_BUFFER, nullptr };
			if (!acpi_evaluate_object(h, "_MAT", nullptr, &b)) {
				auto *o = (union acpi_object *)b.pointer;
				if (o->type == ACPI_TYPE_BUFFER)
					acpi_match_madt_entry(o->buffer.pointer, o->buffer.length, false, id, &phys);
				free(b.pointer);
			}
			if (phys == PHYS_CPUID_INVALID)
				phys = acpi_madt_lookup((const struct acpi_table_header *)madt.data(), false, id);
			if (id < enabled)
				EXPECT_EQ(phys, id) << path_of(h);
			uids.push_back(id);
		});
		EXPECT_GE(uids.size(), (size_t)enabled);
	}
}
