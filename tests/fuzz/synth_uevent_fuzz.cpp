/*
 * Synthetic hot-plug events as user space writes them to a "uevent"
 * attribute: the text (in a buffer of exactly its length, not terminated)
 * must either be refused with -EINVAL or send one event whose extra
 * variables are SYNTH_UUID and SYNTH_ARG_KEY=VALUE pairs of letters and
 * digits only.
 */
#include <vatok/ctype.h>
#include <vatok/errno.h>
#include <vatok/kobject.h>
#include <vatok/string.h>

#include "fuzz_common.h"

namespace {

std::vector<std::string> last_event;
int events_seen;

int record(const struct kobject *kobj, struct kobj_uevent_env *env)
{
	last_event.clear();
	for (int k = 0; k < env->envp_idx; k++)
		last_event.push_back(env->envp[k]);
	events_seen++;
	return 0;
}

const struct kset_uevent_ops ops = { .uevent = record };

void release(struct kobject *kobj)
{
}

const struct kobj_type type = { .release = release };

bool alnum_only(const std::string &s)
{
	for (char c : s)
		if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
			return false;
	return !s.empty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static struct kset *set = kset_create_and_add("bus", &ops, nullptr);
	static struct kobject obj;
	static bool ready = [] {
		obj.kset = set;
		return set && kobject_init_and_add(&obj, &type, nullptr, "dev") == 0;
	}();
	FUZZ_CHECK(ready);
	if (size > 4096)
		return 0;

	std::unique_ptr<char[]> text(new char[size ? size : 1]);
	memcpy(text.get(), data, size);
	int before = events_seen;
	int ret = kobject_synth_uevent(&obj, text.get(), size);
	FUZZ_CHECK(ret == 0 || ret == -EINVAL || ret == -ENOMEM);
	if (ret) {
		/* Only a full environment fails after the kset has seen the event. */
		FUZZ_CHECK(events_seen == before || ret == -ENOMEM);
		return 0;
	}
	FUZZ_CHECK(events_seen == before + 1);
	FUZZ_CHECK(last_event.size() >= 4);
	FUZZ_CHECK(last_event[0].rfind("ACTION=", 0) == 0);
	FUZZ_CHECK(last_event[3].rfind("SYNTH_UUID=", 0) == 0);
	for (size_t k = 4; k < last_event.size(); k++) {
		const std::string &v = last_event[k];
		FUZZ_CHECK(v.rfind("SYNTH_ARG_", 0) == 0);
		size_t eq = v.find('=');
		FUZZ_CHECK(eq != std::string::npos);
		FUZZ_CHECK(alnum_only(v.substr(10, eq - 10)));
		FUZZ_CHECK(alnum_only(v.substr(eq + 1)));
	}
	return 0;
}
