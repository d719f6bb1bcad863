#include "support/OwnLibrary.h"

#include <dlfcn.h>
#include <link.h>

namespace quorin_plugin {

std::string ownLibraryName()
{
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<const void*>(&ownLibraryName), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) == 0 ||
        map == nullptr || map->l_name == nullptr)
        return {};
    // The dynamic loader names the main program with an empty string.
    return map->l_name;
}

bool keepOwnLibraryLoaded()
{
    const std::string library = ownLibraryName();
    // The handle is never closed: with RTLD_NODELETE no later dlclose unloads the library either.
    return library.empty() || ::dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

} // namespace quorin_plugin
