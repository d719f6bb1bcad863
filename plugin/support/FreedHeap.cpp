#include "support/FreedHeap.h"

#include <malloc.h>

namespace quorin_plugin {

void returnFreedHeapToSystem()
{
    // glibc's trim releases the free pages of every arena, not just the top of the main heap.
    malloc_trim(0);
}

} // namespace quorin_plugin
