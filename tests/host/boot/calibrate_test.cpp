/*
 * Delay-loop calibration on a simulated processor whose counter runs at a
 * fixed rate and whose tick counter follows simulated time, and the
 * "hostname" early option.
 */
#include <string>

#include <asm/delay.h>
#include <vatok/delay.h>
#include <vatok/init.h>
#include <vatok/jiffies.h>
#include <vatok/string.h>
#include <vatok/utsname.h>
#include <vatok_host/percpu.h>
#include <vatok_host/shim.h>

namespace {

/* Simulated time in counter cycles; a tick (4 ms) is ticks_per_jiffy cycles. */
constexpr unsigned long cycles_per_jiffy = 10000000;
constexpr unsigned long read_cost = 7;
unsigned long sim_cycles;
unsigned long counter_offset;
bool counter_works = true;

void advance(unsigned long cycles)
{
	unsigned long before = sim_cycles / cycles_per_jiffy;

	sim_cycles += cycles;
	jiffies += sim_cycles / cycles_per_jiffy - before;
}

} // namespace

/* The delay loop of this simulated processor: one cycle per iteration. */
void __delay(unsigned long loops)
{
	advance(loops);
}

int read_current_timer(unsigned long *timer_val)
{
	if (!counter_works)
		return -1;
	advance(read_cost);
	*timer_val = sim_cycles + counter_offset;
	return 0;
}

/*
 * One sequence: whether the first line has been printed is remembered for
 * the whole system, so the order of the steps matters.
 */
TEST(Calibrate, SourcesInOrderAndTheFirstLineOnly)
{
	vatok_host::take_log();

	/* A preset value is used without measuring and printed once. */
	vatok_host::set_current_cpu(0);
	preset_lpj = 1000000;
	calibrate_delay();
	EXPECT_EQ(loops_per_jiffy, 1000000UL);
	EXPECT_EQ(vatok_host::take_log(), "Calibrating delay loop (skipped) preset value.. 500.00 BogoMIPS (lpj=1000000)\n");

	/* A processor keeps its value; nothing more is printed. */
	preset_lpj = 0;
	loops_per_jiffy = 1;
	calibrate_delay();
	EXPECT_EQ(loops_per_jiffy, 1000000UL);

	/* Another processor is measured against the counter, silently now. */
	vatok_host::set_current_cpu(1);
	calibrate_delay();
	EXPECT_NEAR((double)loops_per_jiffy, (double)cycles_per_jiffy, cycles_per_jiffy / 1000.0);

	/* A counter that wraps during a round loses that round only. */
	vatok_host::set_current_cpu(2);
	/* The first round spans ticks 2 to 4 from now: wrap in its middle. */
	counter_offset = 0UL - (sim_cycles / cycles_per_jiffy + 3) * cycles_per_jiffy;
	calibrate_delay();
	EXPECT_NEAR((double)loops_per_jiffy, (double)cycles_per_jiffy, cycles_per_jiffy / 1000.0);
	EXPECT_NE(vatok_host::take_log().find("calibrate_delay_direct() ignoring timer_rate as we had a TSC wrap around"),
		  std::string::npos);
	counter_offset = 0;

	/* A value from the timer frequency serves only for the first line; later ones measure. */
	vatok_host::set_current_cpu(3);
	lpj_fine = 123456;
	calibrate_delay();
	EXPECT_NEAR((double)loops_per_jiffy, (double)cycles_per_jiffy, cycles_per_jiffy / 1000.0);
	lpj_fine = 0;
	vatok_host::set_current_cpu(0);
	EXPECT_EQ(vatok_host::take_log(), "");
}

TEST(Hostname, SetsTheNodeNameAndWarnsWhenTruncated)
{
	std::string longname(70, 'h');
	std::string line = "hostname=myhost";

	vatok_host::take_log();
	parse_early_options(line.data());
	EXPECT_STREQ(init_uts_ns.name.nodename, "myhost");

	line = "hostname=" + longname;
	parse_early_options(line.data());
	EXPECT_EQ(std::string(init_uts_ns.name.nodename), longname.substr(0, 64));
	EXPECT_EQ(vatok_host::take_log(), "hostname parameter exceeds 64 characters and will be truncated");

	/* Without a value the name stays and the word is reported. */
	line = "hostname";
	parse_early_options(line.data());
	EXPECT_EQ(std::string(init_uts_ns.name.nodename), longname.substr(0, 64));
	EXPECT_EQ(vatok_host::take_log(), "Malformed early option 'hostname'\n");

	(void)strscpy(init_uts_ns.name.nodename, "Nembra", sizeof(init_uts_ns.name.nodename));
	EXPECT_STREQ(init_uts_ns.name.sysname, "Vatok");
	EXPECT_STREQ(init_uts_ns.name.domainname, "(none)");
}
