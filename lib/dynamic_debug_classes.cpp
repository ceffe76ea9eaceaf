/*
 * Dynamic-debug class parameters: a module exposes one of its class maps
 * as a module parameter, written as a bit mask, a level number or a list
 * of class names. A change is applied as one "class NAME +flags" or
 * "-flags" query per class whose bit changed.
 */
#define pr_fmt(fmt) "dyndbg: " fmt

#include <asm/page_types.h>
#include <vatok/bitops.h>
#include <vatok/dynamic_debug.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/kstrtox.h>
#include <vatok/moduleparam.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

#define KP_NAME(kp) ((kp)->name)
/* The mask of the lowest n classes. */
#define CLASSMAP_BITMASK(n) ((1UL << (n)) - 1)

/* Runs one query per class whose bit differs between the masks; the matches. */
static int ddebug_apply_class_bitmap(const struct ddebug_class_param *dcp, const unsigned long *new_bits,
				     unsigned long *old_bits)
{
	const struct ddebug_class_map *map = dcp->map;
	char query[128];
	int matches = 0;

	for (int bi = 0; bi < map->length; bi++) {
		int ct;

		if (test_bit(bi, new_bits) == test_bit(bi, old_bits))
			continue;

		snprintf(query, sizeof(query), "class %s %c%s", map->class_names[bi],
			 test_bit(bi, new_bits) ? '+' : '-', dcp->flags);

		ct = ddebug_exec_queries(query, nullptr);
		matches += ct > 0 ? ct : 0;
		if (dynamic_debug_verbose >= 2)
			pr_info("bit_%d: %d matches on class: %s -> 0x%lx\n", bi, ct, map->class_names[bi], *new_bits);
	}
	return matches;
}

/* The index of a class name in the map, or -ENOENT. */
static int ddebug_find_class_index(const struct ddebug_class_map *map, const char *name)
{
	for (int idx = 0; idx < map->length; idx++)
		if (!strcmp(map->class_names[idx], name))
			return idx;
	return -ENOENT;
}

/* "[+-]NAME,..." for the two name-list map types. */
static int param_set_dyndbg_classnames(const char *instr, const struct kernel_param *kp)
{
	const struct ddebug_class_param *dcp = (const struct ddebug_class_param *)kp->arg;
	const struct ddebug_class_map *map = dcp->map;
	unsigned long curr_bits, old_bits;
	char *cl_str, *p, *tmp, *copy;
	int cls_id, totct = 0;
	bool wanted;

	copy = tmp = cl_str = kstrdup(instr, GFP_KERNEL);
	if (!copy)
		return -ENOMEM;
	p = strchr(cl_str, '\n');
	if (p)
		*p = '\0';

	/* Start from the stored state, as bits. */
	old_bits = map->map_type == DD_CLASS_TYPE_DISJOINT_NAMES ? *dcp->bits : CLASSMAP_BITMASK(*dcp->lvl);
	curr_bits = old_bits;

	while ((cl_str = strsep(&tmp, ",")) != nullptr) {
		if (*cl_str == '-') {
			wanted = false;
			cl_str++;
		} else {
			wanted = true;
			if (*cl_str == '+')
				cl_str++;
		}
		cls_id = ddebug_find_class_index(map, cl_str);
		if (cls_id < 0) {
			pr_err("%s unknown to %s\n", cl_str, KP_NAME(kp));
			continue;
		}

		switch (map->map_type) {
		case DD_CLASS_TYPE_DISJOINT_NAMES:
			if (test_bit(cls_id, &curr_bits) == wanted) {
				if (dynamic_debug_verbose >= 3)
					pr_info("no change on %s\n", cl_str);
				continue;
			}
			curr_bits ^= BIT(cls_id);
			totct += ddebug_apply_class_bitmap(dcp, &curr_bits, dcp->bits);
			*dcp->bits = curr_bits;
			break;
		case DD_CLASS_TYPE_LEVEL_NAMES:
			/* +NAME: up to and including it; -NAME: only those below it. */
			curr_bits = CLASSMAP_BITMASK(cls_id + (wanted ? 1 : 0));
			old_bits = CLASSMAP_BITMASK(*dcp->lvl);
			totct += ddebug_apply_class_bitmap(dcp, &curr_bits, &old_bits);
			*dcp->lvl = (cls_id + (wanted ? 1 : 0));
			break;
		default:
			pr_warn("%s: bad map type: %d\n", KP_NAME(kp), map->map_type);
		}
	}
	kfree(copy);
	if (dynamic_debug_verbose)
		pr_info("total matches: %d\n", totct);
	return 0;
}

int param_set_dyndbg_classes(const char *instr, const struct kernel_param *kp)
{
	const struct ddebug_class_param *dcp = (const struct ddebug_class_param *)kp->arg;
	const struct ddebug_class_map *map = dcp->map;
	unsigned long inrep, new_bits, old_bits;
	int rc, totct = 0;

	switch (map->map_type) {
	case DD_CLASS_TYPE_DISJOINT_NAMES:
	case DD_CLASS_TYPE_LEVEL_NAMES:
		return param_set_dyndbg_classnames(instr, kp);
	case DD_CLASS_TYPE_DISJOINT_BITS:
	case DD_CLASS_TYPE_LEVEL_NUM:
		rc = kstrtoul(instr, 0, &inrep);
		if (rc) {
			pr_err("expecting numeric input: %s > %s\n", KP_NAME(kp), instr);
			return -EINVAL;
		}
		break;
	default:
		pr_warn("%s: bad map type: %d\n", KP_NAME(kp), map->map_type);
		return -EINVAL;
	}

	switch (map->map_type) {
	case DD_CLASS_TYPE_DISJOINT_BITS:
		if (inrep & ~CLASSMAP_BITMASK(map->length)) {
			pr_warn("%s: input: 0x%lx exceeds mask: 0x%lx, masking\n", KP_NAME(kp), inrep,
				CLASSMAP_BITMASK(map->length));
			inrep &= CLASSMAP_BITMASK(map->length);
		}
		totct += ddebug_apply_class_bitmap(dcp, &inrep, dcp->bits);
		*dcp->bits = inrep;
		break;
	case DD_CLASS_TYPE_LEVEL_NUM:
		if (inrep > (unsigned long)map->length) {
			pr_warn("%s: level:%ld exceeds max:%d, clamping\n", KP_NAME(kp), (long)inrep, map->length);
			inrep = map->length;
		}
		old_bits = CLASSMAP_BITMASK(*dcp->lvl);
		new_bits = CLASSMAP_BITMASK(inrep);
		totct += ddebug_apply_class_bitmap(dcp, &new_bits, &old_bits);
		*dcp->lvl = inrep;
		break;
	default:
		break;
	}
	if (dynamic_debug_verbose)
		pr_info("%s: total matches: %d\n", KP_NAME(kp), totct);
	return 0;
}

int param_get_dyndbg_classes(char *buffer, const struct kernel_param *kp)
{
	const struct ddebug_class_param *dcp = (const struct ddebug_class_param *)kp->arg;
	const struct ddebug_class_map *map = dcp->map;

	switch (map->map_type) {
	case DD_CLASS_TYPE_DISJOINT_NAMES:
	case DD_CLASS_TYPE_DISJOINT_BITS:
		return scnprintf(buffer, PAGE_SIZE, "0x%lx\n", *dcp->bits);
	case DD_CLASS_TYPE_LEVEL_NAMES:
	case DD_CLASS_TYPE_LEVEL_NUM:
		return scnprintf(buffer, PAGE_SIZE, "%d\n", *dcp->lvl);
	default:
		return -EPERM;
	}
}

const struct kernel_param_ops param_ops_dyndbg_classes = {
	.set = param_set_dyndbg_classes,
	.get = param_get_dyndbg_classes,
};
