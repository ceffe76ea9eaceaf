/*
 * Processor hot-plug state machine, stop-machine and cross-processor
 * calls, on simulated processors. Each processor is a host thread that
 * runs its stopper's works and, once its processor is gone, makes its idle
 * task's last report. The architecture's start of a processor is played
 * here: it runs the new processor's early start-up (its atomic section)
 * and its first entry to idle. A function-call interrupt drains the
 * target's queue at once unless a test holds it.
 */
#include <vatok/cpuhotplug.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/percpu.h>
#include <vatok/smp.h>
#include <vatok/smpboot.h>
#include <vatok/stop_machine.h>

#include <vatok_host/percpu.h>

#include <algorithm>
#include <vatok_host/shim.h>

extern struct cpumask cpus_booted_once_mask;
extern struct smp_hotplug_thread cpu_stop_threads;
int cpu_stop_init(void);

#include <vatok/smpboot.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

struct fake_arch {
	int start_error = 0;
	int disable_error = 0;
	bool no_idle = false;
	bool hold_ipis = false;
	std::vector<unsigned int> ipis;
	std::vector<unsigned int> mask_ipis;
} arch;

/* Runs fn as if on cpu. */
template <typename F> void on_cpu(unsigned int cpu, F fn)
{
	unsigned int saved = vatok_host::current_cpu();

	vatok_host::set_current_cpu(cpu);
	fn();
	vatok_host::set_current_cpu(saved);
}

void drain_on(unsigned int cpu)
{
	on_cpu(cpu, [] { generic_smp_call_function_single_interrupt(); });
}

/* Set by the processor itself when it leaves the online mask. */
bool disabled[vatok_host::max_host_cpus];

/*
 * One host thread per simulated processor: it runs the stopper's works
 * and, when its processor has gone down, reports from the idle task once.
 */
class cpu_threads {
public:
	void start(unsigned int n)
	{
		quit = false;
		for (unsigned int cpu = 0; cpu < n; cpu++)
			threads.emplace_back([this, cpu] { run(cpu); });
	}
	void stop()
	{
		quit = true;
		for (auto &t : threads)
			t.join();
		threads.clear();
	}

private:
	std::vector<std::thread> threads;
	std::atomic<bool> quit{ false };

	void run(unsigned int cpu)
	{
		vatok_host::set_current_cpu(cpu);
		while (!quit) {
			if (cpu_stop_threads.thread_should_run(cpu)) {
				cpu_stop_threads.thread_fn(cpu);
			} else if (disabled[cpu]) {
				/* Stop-machine is over: the idle task takes over and reports. */
				disabled[cpu] = false;
				cpuhp_report_idle_dead();
			} else {
				std::this_thread::yield();
			}
		}
	}
} cpus;

} // namespace

/* The simulated architecture. */

struct task_struct *idle_thread_get(unsigned int cpu)
{
	static char idle_task;

	return arch.no_idle ? (struct task_struct *)ERR_PTR(-ENOMEM) : (struct task_struct *)&idle_task;
}

int __cpu_up(unsigned int cpu, struct task_struct *tidle)
{
	if (arch.start_error)
		return arch.start_error;
	on_cpu(cpu, [cpu] {
		notify_cpu_starting(cpu);
		set_cpu_online(cpu, true);
		cpuhp_online_idle(CPUHP_AP_ONLINE_IDLE);
	});
	return 0;
}

int __cpu_disable(void)
{
	if (arch.disable_error)
		return arch.disable_error;
	disabled[smp_processor_id()] = true;
	set_cpu_online(smp_processor_id(), false);
	return 0;
}

/* A wake-up event arrives once this many processors are frozen (or never). */
int wakeup_after = -1;

bool pm_wakeup_pending(void)
{
	return wakeup_after >= 0 && (int)num_online_cpus() <= 4 - wakeup_after;
}

void arch_send_call_function_single_ipi(unsigned int cpu)
{
	arch.ipis.push_back(cpu);
	if (!arch.hold_ipis)
		drain_on(cpu);
}

void arch_send_call_function_ipi_mask(const struct cpumask *mask)
{
	unsigned int cpu;

	for_each_cpu(cpu, mask) {
		arch.mask_ipis.push_back(cpu);
		if (!arch.hold_ipis)
			drain_on(cpu);
	}
}

namespace {

/* Who was called, in order: "+state/cpu" going up, "-state/cpu" going down. */
std::vector<std::string> calls;
int fail_cpu = -1;
int fail_state = -1;

int record(int state, unsigned int cpu, bool up)
{
	calls.push_back((up ? "+" : "-") + std::to_string(state) + "/" + std::to_string(cpu));
	if (up && (int)cpu == fail_cpu && state == fail_state)
		return -EIO;
	return 0;
}

template <int S> int up_cb(unsigned int cpu)
{
	return record(S, cpu, true);
}
template <int S> int down_cb(unsigned int cpu)
{
	return record(S, cpu, false);
}

std::string joined(const std::vector<std::string> &v)
{
	std::string s;
	for (auto &e : v)
		s += (s.empty() ? "" : " ") + e;
	return s;
}

class CpuHotplug : public ::testing::Test {
protected:
	std::vector<int> registered;

	void SetUp() override
	{
		arch = fake_arch{};
		calls.clear();
		fail_cpu = fail_state = -1;
		vatok_host::set_cpus(4, 4, 1);
		vatok_host::set_current_cpu(0);
		cpumask_clear(&cpus_booted_once_mask);
		cpu_smt_control = CPU_SMT_ENABLED;
		/* Dynamic slots that code tested elsewhere in this program took (profiling, counters). */
		for (int s = CPUHP_AP_ONLINE_DYN; s <= CPUHP_AP_ONLINE_DYN_END; s++)
			memset(&cpuhp_hp_states[s], 0, sizeof(cpuhp_hp_states[s]));
		for (int s = CPUHP_BP_PREPARE_DYN; s <= CPUHP_BP_PREPARE_DYN_END; s++)
			memset(&cpuhp_hp_states[s], 0, sizeof(cpuhp_hp_states[s]));
		for (unsigned int cpu = 0; cpu < 4; cpu++) {
			struct cpuhp_cpu_state *st = cpuhp_cpu_state_of(cpu);
			st->state = st->target = CPUHP_OFFLINE;
			st->fail = CPUHP_INVALID;
		}
		cpuhp_threads_init();
		call_function_init();
		boot_cpu_hotplug_init();
		cpu_stop_init();
		cpus.start(4);
		vatok_host::reset_warnings();
	}

	void TearDown() override
	{
		/* Processors that go down free their call records; the boot processor's are freed here. */
		arch = fake_arch{};
		for (unsigned int cpu = 1; cpu < 4; cpu++)
			if (cpu_online(cpu))
				EXPECT_EQ(cpu_down(cpu, CPUHP_OFFLINE), 0);
		smpcfd_dead_cpu(0);
		cpus.stop();
		for (int s : registered)
			__cpuhp_remove_state((enum cpuhp_state)s, false);
		vatok_host::set_cpus(4);
	}

	int setup(enum cpuhp_state s, const char *name, bool invoke, int (*up)(unsigned int),
		  int (*down)(unsigned int))
	{
		int ret = __cpuhp_setup_state(s, name, invoke, up, down, false);
		if (ret > 0)
			registered.push_back(ret);
		else if (ret == 0)
			registered.push_back(s);
		return ret;
	}

	/* A prepare step, an atomic step and an online step that log their calls. */
	void setup_probes()
	{
		ASSERT_EQ(setup(CPUHP_PERF_X86_PREPARE, "t:prepare", false, up_cb<3>, down_cb<3>), 0);
		ASSERT_EQ(setup(CPUHP_AP_PERF_X86_STARTING, "t:starting", false, up_cb<110>, down_cb<110>), 0);
		ASSERT_EQ(setup(CPUHP_AP_PERF_X86_ONLINE, "t:online", false, up_cb<164>, down_cb<164>), 0);
	}
};

TEST_F(CpuHotplug, StatesAreNumberedForTheirSections)
{
	EXPECT_EQ(CPUHP_BP_PREPARE_DYN, 71);
	EXPECT_EQ(CPUHP_BP_PREPARE_DYN_END, 91);
	EXPECT_EQ(CPUHP_BRINGUP_CPU, 92);
	EXPECT_EQ(CPUHP_AP_ONLINE, 153);
	EXPECT_EQ(CPUHP_TEARDOWN_CPU, 154);
	EXPECT_EQ(CPUHP_AP_SMPBOOT_THREADS, 157);
	EXPECT_EQ(CPUHP_AP_ONLINE_DYN, 202);
	EXPECT_EQ(CPUHP_AP_ONLINE_DYN_END, 232);
	EXPECT_EQ(CPUHP_AP_ACTIVE, 236);
	EXPECT_EQ(CPUHP_ONLINE, 237);
	EXPECT_STREQ(cpuhp_hp_states[CPUHP_BRINGUP_CPU].name, "cpu:bringup");
	EXPECT_TRUE(cpuhp_hp_states[CPUHP_BRINGUP_CPU].cant_stop);
	EXPECT_STREQ(cpuhp_hp_states[CPUHP_AP_SMPBOOT_THREADS].name, "smpboot/threads:online");
	EXPECT_FALSE(cpuhp_is_ap_state(CPUHP_BRINGUP_CPU));
	EXPECT_TRUE(cpuhp_is_ap_state(CPUHP_AP_IDLE_DEAD));
	EXPECT_FALSE(cpuhp_is_ap_state(CPUHP_TEARDOWN_CPU));
	EXPECT_TRUE(cpuhp_is_ap_state(CPUHP_AP_ONLINE_IDLE));
}

TEST_F(CpuHotplug, RegistrationRefusesBadRequests)
{
	struct {
		int state;
		const char *name;
		int want;
	} cases[] = {
		{ CPUHP_OFFLINE, "x", -EINVAL },
		{ CPUHP_ONLINE, "x", -EINVAL },
		{ CPUHP_INVALID, "x", -EINVAL },
		{ CPUHP_ONLINE + 1, "x", -EINVAL },
		{ CPUHP_AP_PERF_X86_ONLINE, nullptr, -EINVAL },
		{ CPUHP_AP_SMPBOOT_THREADS, "taken", -EBUSY },
	};
	for (auto &c : cases)
		EXPECT_EQ(__cpuhp_setup_state((enum cpuhp_state)c.state, c.name, false, up_cb<1>, nullptr, false),
			  c.want)
			<< c.state;

	ASSERT_EQ(setup(CPUHP_AP_PERF_X86_ONLINE, "once", false, up_cb<164>, nullptr), 0);
	EXPECT_EQ(__cpuhp_setup_state(CPUHP_AP_PERF_X86_ONLINE, "twice", false, up_cb<164>, nullptr, false), -EBUSY);
	EXPECT_STREQ(cpuhp_hp_states[CPUHP_AP_PERF_X86_ONLINE].name, "once");
}

TEST_F(CpuHotplug, DynamicRangesFillInOrderThenRunOut)
{
	for (int i = 0; i <= CPUHP_AP_ONLINE_DYN_END - CPUHP_AP_ONLINE_DYN; i++)
		EXPECT_EQ(setup(CPUHP_AP_ONLINE_DYN, "dyn", true, up_cb<0>, nullptr), CPUHP_AP_ONLINE_DYN + i);
	EXPECT_EQ(__cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "dyn", true, up_cb<0>, nullptr, false), -ENOSPC);
	EXPECT_EQ(vatok_host::warning_count(), 1);
	/* Each online slot ran its start-up on the boot processor at once. */
	EXPECT_EQ(calls.size(), 31u);

	/* A freed slot is handed out again. */
	__cpuhp_remove_state((enum cpuhp_state)(CPUHP_AP_ONLINE_DYN + 5), false);
	EXPECT_EQ(__cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "again", false, nullptr, nullptr, false),
		  CPUHP_AP_ONLINE_DYN + 5);

	/* A prepare slot is handed out without any call. */
	calls.clear();
	EXPECT_EQ(setup(CPUHP_BP_PREPARE_DYN, "prep", true, up_cb<71>, down_cb<71>), CPUHP_BP_PREPARE_DYN);
	EXPECT_EQ(setup(CPUHP_BP_PREPARE_DYN, "prep2", true, up_cb<72>, down_cb<72>), CPUHP_BP_PREPARE_DYN + 1);
	EXPECT_TRUE(calls.empty());
}

TEST_F(CpuHotplug, ProcessorWalksUpAndDownThroughEverySection)
{
	setup_probes();
	ASSERT_EQ(cpu_up(1, CPUHP_ONLINE), 0);
	EXPECT_TRUE(cpu_online(1));
	EXPECT_EQ(cpuhp_cpu_state_of(1)->state, CPUHP_ONLINE);
	EXPECT_TRUE(cpumask_test_cpu(1, &cpus_booted_once_mask));
	EXPECT_EQ(joined(calls), "+3/1 +110/1 +164/1");

	calls.clear();
	ASSERT_EQ(cpu_down(1, CPUHP_OFFLINE), 0);
	EXPECT_FALSE(cpu_online(1));
	EXPECT_EQ(cpuhp_cpu_state_of(1)->state, CPUHP_OFFLINE);
	EXPECT_EQ(joined(calls), "-164/1 -110/1 -3/1");

	/* An intermediate target stops the walk there. */
	calls.clear();
	ASSERT_EQ(cpu_up(1, CPUHP_AP_ONLINE_IDLE), 0);
	EXPECT_EQ(cpuhp_cpu_state_of(1)->state, CPUHP_AP_ONLINE_IDLE);
	EXPECT_EQ(joined(calls), "+3/1 +110/1");
	ASSERT_EQ(cpu_up(1, CPUHP_ONLINE), 0);
	EXPECT_EQ(joined(calls), "+3/1 +110/1 +164/1");
	EXPECT_EQ(cpu_up(1, CPUHP_ONLINE), 0);
	EXPECT_EQ(vatok_host::warning_count(), 0) << vatok_host::last_warning();
}

TEST_F(CpuHotplug, RequestsThatCannotBeMet)
{
	EXPECT_EQ(cpu_down(0, CPUHP_OFFLINE), -EBUSY); /* the last online processor */
	EXPECT_EQ(cpu_up(9, CPUHP_ONLINE), -EINVAL);  /* not possible */
	vatok_host::set_cpu_present(3, false);
	EXPECT_EQ(cpu_up(3, CPUHP_ONLINE), -EINVAL); /* not present */

	arch.no_idle = true;
	EXPECT_EQ(cpu_up(1, CPUHP_ONLINE), -ENOMEM);
	arch.no_idle = false;
	arch.start_error = -EIO;
	EXPECT_EQ(cpu_up(1, CPUHP_ONLINE), -EIO);
	EXPECT_EQ(cpuhp_cpu_state_of(1)->state, CPUHP_OFFLINE);
	arch.start_error = 0;

	cpu_hotplug_disable();
	EXPECT_EQ(cpu_up(1, CPUHP_ONLINE), -EBUSY);
	cpu_hotplug_enable();
	EXPECT_EQ(cpu_up(1, CPUHP_ONLINE), 0);
	cpu_hotplug_disable();
	EXPECT_EQ(cpu_down(1, CPUHP_OFFLINE), -EBUSY);
	cpu_hotplug_enable();

	/* An enable without a disable only warns. */
	cpu_hotplug_enable();
	EXPECT_EQ(vatok_host::warning_count(), 1);
	EXPECT_EQ(cpu_down(1, CPUHP_OFFLINE), 0);
}

/* An injected or real failure leaves the processor where the request found it. */
TEST_F(CpuHotplug, FailedStepsRollBack)
{
	setup_probes();
	struct {
		const char *what;
		bool up;
		int fail; /* injected at this state, or -1 */
		int cb_fail; /* a start-up callback that fails, or -1 */
		int want;
		const char *want_calls;
	} cases[] = {
		{ "online step going up", true, CPUHP_AP_PERF_X86_ONLINE, -1, -EAGAIN,
		  "+3/1 +110/1 -110/1 -3/1" },
		{ "online callback fails", true, -1, CPUHP_AP_PERF_X86_ONLINE, -EIO,
		  "+3/1 +110/1 +164/1 -110/1 -3/1" },
		{ "prepare step going up", true, CPUHP_PERF_X86_PREPARE, -1, -EAGAIN, "" },
		{ "prepare callback fails", true, -1, CPUHP_PERF_X86_PREPARE, -EIO, "+3/1" },
		{ "online step going down", false, CPUHP_AP_PERF_X86_ONLINE, -1, -EAGAIN, "" },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		if (!c.up)
			ASSERT_EQ(cpu_up(1, CPUHP_ONLINE), 0);
		enum cpuhp_state start = cpuhp_cpu_state_of(1)->state;

		calls.clear();
		cpuhp_cpu_state_of(1)->fail = (enum cpuhp_state)c.fail;
		fail_cpu = 1;
		fail_state = c.cb_fail;
		EXPECT_EQ(c.up ? cpu_up(1, CPUHP_ONLINE) : cpu_down(1, CPUHP_OFFLINE), c.want);
		EXPECT_EQ(joined(calls), c.want_calls);
		EXPECT_EQ(cpuhp_cpu_state_of(1)->state, start);
		EXPECT_EQ(cpu_online(1), start == CPUHP_ONLINE);
		EXPECT_EQ(cpuhp_cpu_state_of(1)->fail, CPUHP_INVALID);
		fail_state = -1;
		if (!c.up)
			ASSERT_EQ(cpu_down(1, CPUHP_OFFLINE), 0);
	}
	EXPECT_EQ(vatok_host::warning_count(), 0) << vatok_host::last_warning();
}

TEST_F(CpuHotplug, ProcessorThatRefusesToStopComesBackOnline)
{
	setup_probes();
	ASSERT_EQ(cpu_up(1, CPUHP_ONLINE), 0);
	calls.clear();
	arch.disable_error = -EBUSY;
	EXPECT_EQ(cpu_down(1, CPUHP_OFFLINE), -EBUSY);
	/* The online section went down and came back; nothing below it moved. */
	EXPECT_EQ(joined(calls), "-164/1 +164/1");
	EXPECT_EQ(cpuhp_cpu_state_of(1)->state, CPUHP_ONLINE);
	EXPECT_TRUE(cpu_online(1));
	EXPECT_EQ(vatok_host::warning_count(), 0) << vatok_host::last_warning();

	arch.disable_error = 0;
	calls.clear();
	EXPECT_EQ(cpu_down(1, CPUHP_OFFLINE), 0);
	EXPECT_EQ(joined(calls), "-164/1 -110/1 -3/1");
}

TEST_F(CpuHotplug, FreezeAndThawForSleep)
{
	for (unsigned int cpu = 1; cpu < 4; cpu++)
		ASSERT_EQ(cpu_up(cpu, CPUHP_ONLINE), 0);

	EXPECT_EQ(freeze_secondary_cpus(0), 0);
	EXPECT_EQ(num_online_cpus(), 1u);
	EXPECT_TRUE(cpu_online(0));
	EXPECT_EQ(cpu_up(1, CPUHP_ONLINE), -EBUSY); /* no hot-plug until the thaw */
	thaw_secondary_cpus();
	EXPECT_EQ(num_online_cpus(), 4u);
	EXPECT_EQ(cpu_down(1, CPUHP_OFFLINE), 0);

	/* A wake-up after one processor went down aborts; the thaw brings it back. */
	ASSERT_EQ(cpu_up(1, CPUHP_ONLINE), 0);
	wakeup_after = 1;
	EXPECT_EQ(freeze_secondary_cpus(-1), -EBUSY);
	wakeup_after = -1;
	EXPECT_EQ(num_online_cpus(), 3u);
	thaw_secondary_cpus();
	EXPECT_EQ(num_online_cpus(), 4u);
	EXPECT_EQ(cpuhp_cpu_state_of(1)->state, CPUHP_ONLINE);
	EXPECT_NE(vatok_host::take_log().find("Wakeup pending. Abort CPU freeze"), std::string::npos);
}

TEST_F(CpuHotplug, InvokedSetupUndoesItselfWhenOneProcessorFails)
{
	for (unsigned int cpu = 1; cpu < 4; cpu++)
		ASSERT_EQ(cpu_up(cpu, CPUHP_ONLINE), 0);

	fail_cpu = 2;
	fail_state = 164;
	EXPECT_EQ(__cpuhp_setup_state(CPUHP_AP_PERF_X86_ONLINE, "t", true, up_cb<164>, down_cb<164>, false), -EIO);
	EXPECT_EQ(joined(calls), "+164/0 +164/1 +164/2 -164/0 -164/1");
	EXPECT_EQ(cpuhp_hp_states[CPUHP_AP_PERF_X86_ONLINE].name, nullptr);

	/* Only processors past the slot run it: one is held below. */
	fail_cpu = -1;
	calls.clear();
	ASSERT_EQ(cpu_down(3, CPUHP_AP_ONLINE_IDLE), 0);
	ASSERT_EQ(setup(CPUHP_AP_PERF_X86_ONLINE, "t", true, up_cb<164>, down_cb<164>), 0);
	EXPECT_EQ(joined(calls), "+164/0 +164/1 +164/2");
	calls.clear();
	__cpuhp_remove_state(CPUHP_AP_PERF_X86_ONLINE, true);
	registered.clear();
	EXPECT_EQ(joined(calls), "-164/0 -164/1 -164/2");
}

/* Multi-instance steps: each instance is driven through every processor. */
struct instance {
	struct hlist_node node;
	int id;
	bool fails;
};

int inst_up(unsigned int cpu, struct hlist_node *node)
{
	instance *in = container_of(node, instance, node);
	calls.push_back("+i" + std::to_string(in->id) + "/" + std::to_string(cpu));
	return in->fails && (int)cpu == fail_cpu ? -ENODEV : 0;
}

int inst_down(unsigned int cpu, struct hlist_node *node)
{
	instance *in = container_of(node, instance, node);
	calls.push_back("-i" + std::to_string(in->id) + "/" + std::to_string(cpu));
	return 0;
}

TEST_F(CpuHotplug, MultiInstanceStepsUndoOnlyWhatRan)
{
	ASSERT_EQ(cpu_up(1, CPUHP_ONLINE), 0);
	int state = cpuhp_setup_state_multi(CPUHP_AP_ONLINE_DYN, "t:multi", inst_up, inst_down);
	ASSERT_GE(state, CPUHP_AP_ONLINE_DYN);
	auto st = (enum cpuhp_state)state;

	instance a{ {}, 1, false }, b{ {}, 2, false }, c{ {}, 3, false };
	EXPECT_EQ(cpuhp_state_add_instance(st, &a.node), 0);
	EXPECT_EQ(joined(calls), "+i1/0 +i1/1");

	/* Adding fails on processor 1: undone on processor 0, not added. */
	calls.clear();
	b.fails = true;
	fail_cpu = 1;
	EXPECT_EQ(cpuhp_state_add_instance(st, &b.node), -ENODEV);
	EXPECT_EQ(joined(calls), "+i2/0 +i2/1 -i2/0");
	b.fails = false;
	ASSERT_EQ(cpuhp_state_add_instance_nocalls(st, &b.node), 0);
	ASSERT_EQ(cpuhp_state_add_instance_nocalls(st, &c.node), 0);

	/* List order is newest first: c, b, a. b fails while processor 2 comes up. */
	calls.clear();
	b.fails = true;
	fail_cpu = 2;
	EXPECT_EQ(cpu_up(2, CPUHP_ONLINE), -ENODEV);
	EXPECT_EQ(joined(calls), "+i3/2 +i2/2 -i3/2");
	EXPECT_FALSE(cpu_online(2));
	b.fails = false;

	/* Removing the state with instances left warns and calls nothing. */
	calls.clear();
	EXPECT_EQ(cpuhp_state_remove_instance(st, &a.node), 0);
	EXPECT_EQ(joined(calls), "-i1/0 -i1/1");
	calls.clear();
	vatok_host::reset_warnings();
	cpuhp_remove_multi_state(st);
	EXPECT_EQ(vatok_host::warning_count(), 1);
	EXPECT_TRUE(calls.empty());
	EXPECT_EQ(cpuhp_state_add_instance(st, &a.node), -EINVAL);
}

TEST_F(CpuHotplug, SmtSiblingsFollowTheSwitch)
{
	vatok_host::set_threads_per_core(2); /* 0+1 and 2+3 are siblings */
	cpu_smt_control = CPU_SMT_DISABLED;

	/* A never-booted sibling starts once for its one-time set-up. */
	EXPECT_EQ(cpu_up(1, CPUHP_ONLINE), -ECANCELED);
	EXPECT_FALSE(cpu_online(1));
	EXPECT_EQ(cpuhp_cpu_state_of(1)->state, CPUHP_OFFLINE);
	EXPECT_TRUE(cpumask_test_cpu(1, &cpus_booted_once_mask));
	EXPECT_EQ(cpu_up(1, CPUHP_ONLINE), -EPERM);
	EXPECT_EQ(cpu_up(2, CPUHP_ONLINE), 0);

	EXPECT_EQ(cpuhp_smt_enable(), 0);
	EXPECT_EQ(cpu_smt_control, CPU_SMT_ENABLED);
	EXPECT_EQ(num_online_cpus(), 4u);

	EXPECT_EQ(cpuhp_smt_disable(CPU_SMT_FORCE_DISABLED), 0);
	EXPECT_EQ(cpu_smt_control, CPU_SMT_FORCE_DISABLED);
	EXPECT_TRUE(cpu_online(0) && !cpu_online(1) && cpu_online(2) && !cpu_online(3));
	EXPECT_FALSE(cpu_smt_possible());
	cpu_smt_disable(false); /* not possible any more: nothing changes */
	EXPECT_EQ(cpu_smt_control, CPU_SMT_FORCE_DISABLED);
}

TEST_F(CpuHotplug, MitigationsOption)
{
	struct {
		const char *arg;
		bool off, nosmt;
	} cases[] = {
		{ "off", true, false },
		{ "auto,nosmt", false, true },
		{ "auto", false, false },
		{ "auto,nosmt", false, true },
		{ "bogus", false, true }, /* kept, and said so */
		{ "", false, true },
	};
	for (auto &c : cases) {
		std::string arg = c.arg;
		EXPECT_EQ(mitigations_parse_cmdline(arg.data()), 0);
		EXPECT_EQ(cpu_mitigations_off(), c.off) << c.arg;
		EXPECT_EQ(cpu_mitigations_auto_nosmt(), c.nosmt) << c.arg;
	}
	EXPECT_NE(vatok_host::take_log().find("Unsupported mitigations=bogus, system may still be vulnerable"),
		  std::string::npos);
	std::string dflt = "auto";
	mitigations_parse_cmdline(dflt.data());
}

/* Cross-processor calls. */

std::vector<std::string> ran;

void note(void *info)
{
	ran.push_back((const char *)info + std::string("@") + std::to_string(smp_processor_id()));
}

bool only_odd(int cpu, void *info)
{
	return cpu & 1;
}

class SmpCall : public CpuHotplug {
protected:
	void SetUp() override
	{
		CpuHotplug::SetUp();
		for (unsigned int cpu = 1; cpu < 4; cpu++)
			ASSERT_EQ(cpu_up(cpu, CPUHP_ONLINE), 0);
		arch.ipis.clear();
		arch.mask_ipis.clear();
		ran.clear();
	}
};

TEST_F(SmpCall, SingleCalls)
{
	EXPECT_EQ(smp_call_function_single(0, note, (void *)"self", 1), 0);
	EXPECT_EQ(smp_call_function_single(2, note, (void *)"two", 1), 0);
	EXPECT_EQ(joined(ran), "self@0 two@2");
	EXPECT_EQ(arch.ipis, std::vector<unsigned int>{ 2 });

	ASSERT_EQ(cpu_down(3, CPUHP_OFFLINE), 0);
	EXPECT_EQ(smp_call_function_single(3, note, (void *)"x", 0), -ENXIO);
	EXPECT_EQ(smp_call_function_single(3, note, (void *)"x", 1), -ENXIO);
	EXPECT_EQ(smp_call_function_single(4096, note, (void *)"x", 1), -ENXIO);
	/* The per-CPU record came back unlocked: the next call can use it. */
	EXPECT_EQ(smp_call_function_single(1, note, (void *)"one", 0), 0);
	EXPECT_EQ(smp_call_function_any(cpu_online_mask, note, (void *)"any", 1), 0);
	EXPECT_EQ(joined(ran), "self@0 two@2 one@1 any@0");
}

TEST_F(SmpCall, QueueRaisesOneInterruptAndRunsWaitersFirst)
{
	call_single_data_t a = CSD_INIT(note, (void *)"a");
	call_single_data_t b = CSD_INIT(note, (void *)"b");

	arch.hold_ipis = true;
	EXPECT_EQ(smp_call_function_single_async(1, &a), 0);
	EXPECT_EQ(smp_call_function_single_async(1, &a), -EBUSY);
	EXPECT_EQ(smp_call_function_single_async(1, &b), 0);
	EXPECT_EQ(arch.ipis, std::vector<unsigned int>{ 1 });
	drain_on(1);
	EXPECT_EQ(joined(ran), "a@1 b@1");
	EXPECT_EQ(smp_call_function_single_async(1, &a), 0);
	drain_on(1);
	EXPECT_EQ(arch.ipis.size(), 2u);
}

TEST_F(SmpCall, ManyProcessorsWithFilterAndLocalRun)
{
	on_each_cpu_cond_mask(only_odd, note, (void *)"odd", true, cpu_online_mask);
	EXPECT_EQ(joined(ran), "odd@1 odd@3");
	EXPECT_EQ(arch.mask_ipis, (std::vector<unsigned int>{ 1, 3 }));

	ran.clear();
	on_each_cpu(note, (void *)"all", 1);
	std::sort(ran.begin(), ran.end());
	EXPECT_EQ(joined(ran), "all@0 all@1 all@2 all@3");

	/* Only the caller in the mask, without a local run: nothing at all. */
	ran.clear();
	arch.ipis.clear();
	arch.mask_ipis.clear();
	struct cpumask self = {};
	cpumask_set_cpu(0, &self);
	smp_call_function_many(&self, note, (void *)"none", true);
	EXPECT_TRUE(ran.empty());
	EXPECT_TRUE(arch.ipis.empty() && arch.mask_ipis.empty());
}

/* Stop-machine: every online processor held, the function where asked. */

std::mutex stop_mutex;
std::vector<unsigned int> stopped_on;
int fail_on = -1;

int note_stop(void *arg)
{
	std::lock_guard<std::mutex> g(stop_mutex);
	stopped_on.push_back(smp_processor_id());
	return (int)smp_processor_id() == fail_on ? -EIO : 0;
}

class StopMachine : public SmpCall {
protected:
	void SetUp() override
	{
		SmpCall::SetUp();
		stopped_on.clear();
		fail_on = -1;
	}
	std::vector<unsigned int> ran_on()
	{
		std::lock_guard<std::mutex> g(stop_mutex);
		auto v = stopped_on;
		std::sort(v.begin(), v.end());
		stopped_on.clear();
		return v;
	}
};

TEST_F(StopMachine, FunctionRunsWhereAskedAndReportsAFailure)
{
	struct cpumask odd = {};
	cpumask_set_cpu(1, &odd);
	cpumask_set_cpu(3, &odd);

	EXPECT_EQ(stop_machine(note_stop, nullptr, &odd), 0);
	EXPECT_EQ(ran_on(), (std::vector<unsigned int>{ 1, 3 }));
	EXPECT_EQ(stop_machine(note_stop, nullptr, nullptr), 0);
	EXPECT_EQ(ran_on(), (std::vector<unsigned int>{ 0 }));
	EXPECT_EQ(stop_machine(note_stop, nullptr, cpu_online_mask), 0);
	EXPECT_EQ(ran_on(), (std::vector<unsigned int>{ 0, 1, 2, 3 }));

	fail_on = 3;
	EXPECT_EQ(stop_machine(note_stop, nullptr, &odd), -EIO);
	EXPECT_EQ(ran_on(), (std::vector<unsigned int>{ 1, 3 }));
}

TEST_F(StopMachine, SingleAndPairedStops)
{
	EXPECT_EQ(stop_one_cpu(2, note_stop, nullptr), 0);
	EXPECT_EQ(ran_on(), (std::vector<unsigned int>{ 2 }));
	fail_on = 2;
	EXPECT_EQ(stop_one_cpu(2, note_stop, nullptr), -EIO);
	EXPECT_EQ(ran_on(), (std::vector<unsigned int>{ 2 }));

	/* Given in descending order, the function still runs on the first given. */
	fail_on = 3;
	EXPECT_EQ(stop_two_cpus(3, 1, note_stop, nullptr), -EIO);
	EXPECT_EQ(ran_on(), (std::vector<unsigned int>{ 3 }));

	/* A processor taken down has its stopper parked. */
	fail_on = -1;
	ASSERT_EQ(cpu_down(2, CPUHP_OFFLINE), 0);
	EXPECT_EQ(stop_one_cpu(2, note_stop, nullptr), -ENOENT);
	EXPECT_EQ(stop_two_cpus(1, 2, note_stop, nullptr), -ENOENT);
	EXPECT_TRUE(ran_on().empty());

	/* Back online, it takes stop works again. */
	ASSERT_EQ(cpu_up(2, CPUHP_ONLINE), 0);
	EXPECT_EQ(stop_one_cpu(2, note_stop, nullptr), 0);
	EXPECT_EQ(ran_on(), (std::vector<unsigned int>{ 2 }));
}

/* The life-or-death record of a processor that is stopped and started again. */

std::vector<long> slept;
long dies_after = -1; /* jiffies into the wait, or never */
unsigned int dying_cpu;

} // namespace

long schedule_timeout_uninterruptible(long timeout)
{
	long before = 0;
	for (long s : slept)
		before += s;
	slept.push_back(timeout);
	if (dies_after >= 0 && before < dies_after && before + timeout >= dies_after)
		on_cpu(dying_cpu, [] { cpu_report_death(); });
	return 0;
}

namespace {

class CpuDeath : public ::testing::Test {
protected:
	void SetUp() override
	{
		slept.clear();
		dies_after = -1;
		dying_cpu = 1;
		vatok_host::set_cpus(4);
		/* Whatever an earlier test left: online, dead, acknowledged. */
		cpu_set_state_online(1);
		on_cpu(1, [] { cpu_report_death(); });
		EXPECT_TRUE(cpu_wait_death(1, 1));
		slept.clear();
	}
	/* Start processor 1 and let it report itself online. */
	void start()
	{
		ASSERT_EQ(cpu_check_up_prepare(1), 0);
		EXPECT_EQ(cpu_report_state(1), CPU_UP_PREPARE);
		cpu_set_state_online(1);
		EXPECT_EQ(cpu_report_state(1), CPU_ONLINE);
	}
};

TEST_F(CpuDeath, DeathInTimeIsAcknowledged)
{
	start();
	/* Dead before the wait: no sleep at all. */
	on_cpu(1, [] { EXPECT_TRUE(cpu_report_death()); });
	EXPECT_TRUE(cpu_wait_death(1, 1));
	EXPECT_TRUE(slept.empty());
	EXPECT_EQ(cpu_report_state(1), CPU_POST_DEAD);

	/* Dead during the wait, after a few growing sleeps. */
	start();
	dies_after = 6;
	EXPECT_TRUE(cpu_wait_death(1, 1));
	EXPECT_EQ(slept, (std::vector<long>{ 1, 2, 3 }));
	EXPECT_EQ(cpu_report_state(1), CPU_POST_DEAD);
}

TEST_F(CpuDeath, LateDeathMarksTheProcessorBrokenUntilItReports)
{
	start();
	EXPECT_FALSE(cpu_wait_death(1, 1));
	/* Sleeps grow by a tenth, rounded up, until one second (250 jiffies) is spent. */
	std::vector<long> first(slept.begin(), slept.begin() + 12);
	EXPECT_EQ(first, (std::vector<long>{ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13 }));
	long total = 0;
	for (long s : slept)
		total += s;
	EXPECT_GE(total, 250);
	EXPECT_LT(total - slept.back(), 250);
	EXPECT_EQ(cpu_report_state(1), CPU_BROKEN);

	EXPECT_EQ(cpu_check_up_prepare(1), -EAGAIN);
	on_cpu(1, [] { EXPECT_FALSE(cpu_report_death()); });
	EXPECT_EQ(cpu_report_state(1), CPU_DEAD_FROZEN);
	EXPECT_EQ(cpu_check_up_prepare(1), -EBUSY);
}

TEST_F(CpuDeath, StartRefusedFromAnOddState)
{
	start();
	EXPECT_EQ(cpu_check_up_prepare(1), -EIO); /* still online */
	on_cpu(1, [] { cpu_report_death(); });
	EXPECT_EQ(cpu_check_up_prepare(1), -EIO); /* dead but not acknowledged */
	EXPECT_TRUE(cpu_wait_death(1, 1));
	EXPECT_EQ(cpu_check_up_prepare(1), 0);
	EXPECT_EQ(cpu_check_up_prepare(1), 0); /* a start that timed out may be retried */
}

} // namespace
