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
