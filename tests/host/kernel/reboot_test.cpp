/*
 * The restart settings and the system-off registry: "reboot=" elements
 * and their effects, and registration of handlers (the one platform slot,
 * unique priorities, the order handlers run in).
 */
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/reboot.h>

#include <vatok_host/percpu.h>
#include <vatok_host/shim.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct settings {
	enum reboot_mode mode;
	enum reboot_mode panic_mode;
	enum reboot_type type;
	int cpu;
	int force;
};

void reset_settings()
{
	reboot_mode = REBOOT_COLD;
	panic_reboot_mode = REBOOT_UNDEFINED;
	reboot_type = BOOT_ACPI;
	reboot_default = 1;
	reboot_cpu = 0;
	reboot_force = 0;
}

TEST(reboot, option_elements)
{
	const struct {
		const char *value;
		settings want;
		const char *message; /* expected in the log, or null for none */
	} cases[] = {
		{ "s7", { REBOOT_COLD, REBOOT_UNDEFINED, BOOT_ACPI, 0, 0 },
		  "reboot: Ignoring the CPU number in reboot= option. CPU 7 exceeds possible cpu number 4" },
		{ "smp2,w", { REBOOT_WARM, REBOOT_UNDEFINED, BOOT_ACPI, 2, 0 }, nullptr },
		{ "smp3", { REBOOT_COLD, REBOOT_UNDEFINED, BOOT_ACPI, 3, 0 }, nullptr },
		{ "s4", { REBOOT_COLD, REBOOT_UNDEFINED, BOOT_ACPI, 0, 0 }, "CPU 4 exceeds possible cpu number 4" },
		{ "soft", { REBOOT_SOFT, REBOOT_UNDEFINED, BOOT_ACPI, 0, 0 }, nullptr },
		{ "panic_warm", { REBOOT_COLD, REBOOT_WARM, BOOT_ACPI, 0, 0 }, nullptr },
		{ "panic_s", { REBOOT_COLD, REBOOT_SOFT, BOOT_ACPI, 0, 0 }, nullptr },
		{ "q", { REBOOT_COLD, REBOOT_UNDEFINED, BOOT_ACPI, 0, 0 }, nullptr },
		{ "k", { REBOOT_COLD, REBOOT_UNDEFINED, BOOT_KBD, 0, 0 }, nullptr },
		{ "triple", { REBOOT_COLD, REBOOT_UNDEFINED, BOOT_TRIPLE, 0, 0 }, nullptr },
		{ "pci,force", { REBOOT_COLD, REBOOT_UNDEFINED, BOOT_CF9_FORCE, 0, 1 }, nullptr },
		{ "b,hard", { REBOOT_HARD, REBOOT_UNDEFINED, BOOT_BIOS, 0, 0 }, nullptr },
		{ "gpio,e", { REBOOT_GPIO, REBOOT_UNDEFINED, BOOT_EFI, 0, 0 }, nullptr },
		{ "w,cold", { REBOOT_COLD, REBOOT_UNDEFINED, BOOT_ACPI, 0, 0 }, nullptr },
		{ "x,,", { REBOOT_COLD, REBOOT_UNDEFINED, BOOT_ACPI, 0, 0 }, nullptr },
		{ "", { REBOOT_COLD, REBOOT_UNDEFINED, BOOT_ACPI, 0, 0 }, nullptr },
	};

	vatok_host::set_cpus(4);
	for (const auto &c : cases) {
		std::string value = c.value;

		SCOPED_TRACE(value);
		reset_settings();
		vatok_host::take_log();
		EXPECT_EQ(reboot_setup(value.data()), 1);
		EXPECT_EQ(reboot_default, 0);
		EXPECT_EQ(reboot_mode, c.want.mode);
		EXPECT_EQ(panic_reboot_mode, c.want.panic_mode);
		EXPECT_EQ(reboot_type, c.want.type);
		EXPECT_EQ(reboot_cpu, c.want.cpu);
		EXPECT_EQ(reboot_force, c.want.force);
		std::string log = vatok_host::take_log();
		if (c.message)
			EXPECT_NE(log.find(c.message), std::string::npos) << log;
		else
			EXPECT_EQ(log, "");
	}
	reset_settings();
}

std::vector<std::string> *calls;

int record_a(struct sys_off_data *data)
{
	calls->push_back("a:" + std::to_string(data->mode));
	return NOTIFY_DONE;
}

int record_b(struct sys_off_data *data)
{
	calls->push_back(std::string("b:") + (data->cmd ? data->cmd : "-"));
	return NOTIFY_DONE;
}

int record_c(struct sys_off_data *data)
{
	calls->push_back("c:" + std::to_string((long)data->cb_data));
	return NOTIFY_DONE;
}

int platform_calls;

void platform_off()
{
	platform_calls++;
}

void other_platform_off()
{
}

TEST(reboot, sys_off_registry)
{
	std::vector<std::string> log;
	struct sys_off_handler *low, *high, *dflt1, *dflt2, *clash, *restart;

	calls = &log;
	reset_settings();
	EXPECT_FALSE(kernel_can_power_off());

	/* Priorities other than 0 are unique on a chain; 0 may be shared. */
	low = register_sys_off_handler(SYS_OFF_MODE_POWER_OFF, 10, record_c, (void *)10);
	high = register_sys_off_handler(SYS_OFF_MODE_POWER_OFF, 200, record_c, (void *)200);
	dflt1 = register_sys_off_handler(SYS_OFF_MODE_POWER_OFF, 0, record_c, (void *)0);
	dflt2 = register_sys_off_handler(SYS_OFF_MODE_POWER_OFF, 0, record_c, (void *)1);
	clash = register_sys_off_handler(SYS_OFF_MODE_POWER_OFF, 10, record_c, (void *)11);
	ASSERT_FALSE(IS_ERR(low));
	ASSERT_FALSE(IS_ERR(high));
	ASSERT_FALSE(IS_ERR(dflt1));
	ASSERT_FALSE(IS_ERR(dflt2));
	ASSERT_TRUE(IS_ERR(clash));
	EXPECT_EQ(PTR_ERR(clash), -EBUSY);
	/* The same priority on another chain is free. */
	restart = register_sys_off_handler(SYS_OFF_MODE_RESTART, 10, record_b, nullptr);
	ASSERT_FALSE(IS_ERR(restart));

	EXPECT_EQ(PTR_ERR(register_sys_off_handler((enum sys_off_mode)7, 5, record_a, nullptr)), -EINVAL);

	/* The platform slot: once at a time. */
	EXPECT_EQ(register_platform_power_off(platform_off), 0);
	EXPECT_EQ(register_platform_power_off(other_platform_off), -EBUSY);
	/* Removing with another function leaves the slot taken. */
	unregister_platform_power_off(other_platform_off);
	EXPECT_EQ(register_platform_power_off(other_platform_off), -EBUSY);

	EXPECT_TRUE(kernel_can_power_off());
	platform_calls = 0;
	do_kernel_power_off();
	/* Highest first, shared priorities in the order registered, the platform slot (-256) last. */
	EXPECT_EQ(log, std::vector<std::string>({ "c:200", "c:10", "c:0", "c:1" }));
	EXPECT_EQ(platform_calls, 1);

	log.clear();
	reboot_mode = REBOOT_WARM;
	char cmd[] = "again";
	do_kernel_restart(cmd);
	EXPECT_EQ(log, std::vector<std::string>({ "b:again" }));

	unregister_platform_power_off(platform_off);
	EXPECT_EQ(register_platform_power_off(other_platform_off), 0);
	unregister_platform_power_off(other_platform_off);

	for (auto *h : { low, high, dflt1, dflt2, restart })
		unregister_sys_off_handler(h);
	unregister_sys_off_handler(nullptr);
	EXPECT_FALSE(kernel_can_power_off());

	/* The legacy hook alone counts as a way to power off, and is called through the chain. */
	pm_power_off = platform_off;
	platform_calls = 0;
	EXPECT_TRUE(kernel_can_power_off());
	do_kernel_power_off();
	EXPECT_EQ(platform_calls, 1);
	pm_power_off = nullptr;
	EXPECT_FALSE(kernel_can_power_off());
	reset_settings();
	calls = nullptr;
}

} // namespace
