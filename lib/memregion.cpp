/* Memory-region ids, handed out from one IDA. */
#include <vatok/idr.h>
#include <vatok/memregion.h>

static DEFINE_IDA(memregion_ids);

int memregion_alloc(gfp_t gfp)
{
	return ida_alloc(&memregion_ids, gfp);
}

void memregion_free(int id)
{
	ida_free(&memregion_ids, id);
}
