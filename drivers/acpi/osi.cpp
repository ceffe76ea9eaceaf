/*
 * Which _OSI interface names the firmware is told are supported: requests
 * from the "acpi_osi=" option (and from machine quirks, which need DMI and
 * so match nothing yet) are recorded before the namespace is loaded and
 * applied by acpi_osi_init; the _OSI hook reports firmware asking for this
 * kernel's own name. Also the BIOS blacklist of known-broken firmware.
 */
#include <acpi/interp.h>
#include <acpi/osi.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/string.h>

#undef pr_fmt
#define pr_fmt(fmt) "ACPI: " fmt

#define OSI_STRING_LENGTH_MAX 64
#define OSI_STRING_ENTRIES_MAX 16

struct acpi_osi_entry {
	char string[OSI_STRING_LENGTH_MAX];
	bool enable;
};

static struct acpi_osi_config {
	u8 default_disabling;
	unsigned int vatok_enable : 1;
	unsigned int vatok_dmi : 1;
	unsigned int vatok_cmdline : 1;
	unsigned int darwin_enable : 1;
	unsigned int darwin_dmi : 1;
	unsigned int darwin_cmdline : 1;
} osi_config;

static struct acpi_osi_entry osi_setup_entries[OSI_STRING_ENTRIES_MAX] = {
	{ "Module Device", true },
	{ "Processor Device", true },
	{ "3.0 _SCP Extensions", true },
	{ "Processor Aggregator Device", true },
};

static u32 acpi_osi_handler(const char *interface, u32 supported)
{
	static bool vatok_seen, darwin_seen;

	if (!strcmp("Vatok", interface) && !vatok_seen) {
		vatok_seen = true;
		pr_notice("[Firmware Bug]: BIOS _OSI(Vatok) query %s%s\n", osi_config.vatok_enable ? "honored" : "ignored",
			  osi_config.vatok_cmdline ? " via cmdline" : osi_config.vatok_dmi ? " via DMI" : "");
	}
	if (!strcmp("Darwin", interface) && !darwin_seen) {
		darwin_seen = true;
		pr_notice("BIOS _OSI(Darwin) query %s%s\n", osi_config.darwin_enable ? "honored" : "ignored",
			  osi_config.darwin_cmdline ? " via cmdline" : osi_config.darwin_dmi ? " via DMI" : "");
	}
	return supported;
}

void acpi_osi_setup(const char *str)
{
	struct acpi_osi_entry *osi;
	bool enable = true;

	if (!acpi_gbl_create_osi_method)
		return;
	if (!str || !*str) {
		pr_info("_OSI method disabled\n");
		acpi_gbl_create_osi_method = false;
		return;
	}
	if (*str == '!') {
		str++;
		if (*str == '\0') {
			/* Do not override an earlier disabling. */
			if (!osi_config.default_disabling)
				osi_config.default_disabling = ACPI_DISABLE_ALL_VENDOR_STRINGS;
			return;
		} else if (*str == '*') {
			osi_config.default_disabling = ACPI_DISABLE_ALL_STRINGS;
			for (auto &e : osi_setup_entries)
				e.enable = false;
			return;
		} else if (*str == '!') {
			osi_config.default_disabling = 0;
			return;
		}
		enable = false;
	}
	for (auto &e : osi_setup_entries) {
		osi = &e;
		if (!strcmp(osi->string, str)) {
			osi->enable = enable;
			return;
		}
	}
	for (auto &e : osi_setup_entries) {
		if (e.string[0] == '\0') {
			e.enable = enable;
			(void)strscpy(e.string, str, OSI_STRING_LENGTH_MAX);
			return;
		}
	}
}

static void __acpi_osi_setup_vatok(bool enable)
{
	osi_config.vatok_enable = enable;
	acpi_osi_setup(enable ? "Vatok" : "!Vatok");
}

static void __acpi_osi_setup_darwin(bool enable)
{
	osi_config.darwin_enable = enable;
	if (enable) {
		acpi_osi_setup("!");
		acpi_osi_setup("Darwin");
	} else {
		acpi_osi_setup("!!");
		acpi_osi_setup("!Darwin");
	}
}

int osi_setup(char *str)
{
	if (str && !strcmp("Vatok", str)) {
		osi_config.vatok_cmdline = 1;
		osi_config.vatok_dmi = 0;
		__acpi_osi_setup_vatok(true);
	} else if (str && !strcmp("!Vatok", str)) {
		osi_config.vatok_cmdline = 1;
		osi_config.vatok_dmi = 0;
		__acpi_osi_setup_vatok(false);
	} else if (str && !strcmp("Darwin", str)) {
		osi_config.darwin_cmdline = 1;
		osi_config.darwin_dmi = 0;
		__acpi_osi_setup_darwin(true);
	} else if (str && !strcmp("!Darwin", str)) {
		osi_config.darwin_cmdline = 1;
		osi_config.darwin_dmi = 0;
		__acpi_osi_setup_darwin(false);
	} else {
		acpi_osi_setup(str);
	}
	return 1;
}
__setup("acpi_osi=", osi_setup);

/* Machine quirks need DMI, which this kernel does not read yet: none applies. */
int early_acpi_osi_init(void)
{
	return 0;
}

void acpi_osi_init(void)
{
	(void)acpi_install_interface_handler(acpi_osi_handler);
	if (osi_config.default_disabling && !acpi_update_interfaces(osi_config.default_disabling))
		pr_info("Disabled all _OSI OS vendors%s\n",
			osi_config.default_disabling == ACPI_DISABLE_ALL_STRINGS ? " and feature groups" : "");
	for (auto &e : osi_setup_entries) {
		if (e.string[0] == '\0')
			break;
		if (e.enable) {
			if (!acpi_install_interface(e.string))
				pr_info("Added _OSI(%s)\n", e.string);
		} else {
			if (!acpi_remove_interface(e.string))
				pr_info("Deleted _OSI(%s)\n", e.string);
		}
	}
}

void acpi_osi_reset_for_test(void)
{
	static const char *const defaults[] = { "Module Device", "Processor Device", "3.0 _SCP Extensions",
						"Processor Aggregator Device" };

	memset(&osi_config, 0, sizeof(osi_config));
	memset(osi_setup_entries, 0, sizeof(osi_setup_entries));
	for (unsigned i = 0; i < ARRAY_SIZE(defaults); i++) {
		(void)strscpy(osi_setup_entries[i].string, defaults[i], OSI_STRING_LENGTH_MAX);
		osi_setup_entries[i].enable = true;
	}
	acpi_gbl_create_osi_method = true;
}

bool acpi_osi_is_win8(void)
{
	return acpi_gbl_osi_data > 11;
}

/* The BIOS blacklist: matched against the header of the named table. */
static const struct acpi_platform_list acpi_blacklist[] = {
	{ "PTLTD ", "  DSDT  ", 0x06040000, "DSDT", ACPI_PREDICATE_LE, "Multiple problems", 1 },
	{ "SONY  ", "U0      ", 0x20010313, "DSDT", ACPI_PREDICATE_LE, "ACPI driver problem", 1 },
	{ "INT440", "SYSFexxx", 0x00001001, "DSDT", ACPI_PREDICATE_LE, "Does not use _REG to protect EC OpRegions", 1 },
	{ "IBM   ", "TP600E  ", 0x00000105, "DSDT", ACPI_PREDICATE_LE, "Incorrect _ADR", 1 },
	{},
};

int acpi_match_platform_list_in(const struct acpi_platform_list *plat,
				struct acpi_table_header *(*get_header)(const char *signature))
{
	for (int idx = 0; plat[idx].oem_id[0]; idx++) {
		struct acpi_table_header *hdr = get_header(plat[idx].table);

		if (!hdr)
			continue;
		if (strncmp(plat[idx].oem_id, hdr->oem_id, ACPI_OEM_ID_SIZE) ||
		    strncmp(plat[idx].oem_table_id, hdr->oem_table_id, ACPI_OEM_TABLE_ID_SIZE))
			continue;
		u32 rev = hdr->oem_revision;
		bool match = plat[idx].pred == ACPI_PREDICATE_ALL ||
			     (plat[idx].pred == ACPI_PREDICATE_LE && rev <= plat[idx].oem_revision) ||
			     (plat[idx].pred == ACPI_PREDICATE_GE && rev >= plat[idx].oem_revision) ||
			     (plat[idx].pred == ACPI_PREDICATE_EQ && rev == plat[idx].oem_revision);

		if (match)
			return idx;
	}
	return -ENODEV;
}

int acpi_blacklisted_in(struct acpi_table_header *(*get_header)(const char *signature))
{
	int blacklisted = 0;
	int i = acpi_match_platform_list_in(acpi_blacklist, get_header);

	if (i >= 0) {
		pr_err("Vendor \"%6.6s\" System \"%8.8s\" Revision 0x%x has a known ACPI BIOS problem.\n",
		       acpi_blacklist[i].oem_id, acpi_blacklist[i].oem_table_id, acpi_blacklist[i].oem_revision);
		pr_err("Reason: %s. This is a %s error\n", acpi_blacklist[i].reason,
		       acpi_blacklist[i].data ? "non-recoverable" : "recoverable");
		blacklisted = (int)acpi_blacklist[i].data;
	}
	(void)early_acpi_osi_init();
	return blacklisted;
}
