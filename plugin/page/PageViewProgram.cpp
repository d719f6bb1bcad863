#include "page/PageViewProgram.h"

#include "PageViewProtocol.h"

#include <dlfcn.h>
#include <link.h>

namespace quorin_plugin {

namespace {

// The file of the executable or shared library this function was loaded from. The dynamic loader
// names the main program with an empty string, so that one is asked of the kernel.
juce::File ownBinary()
{
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<const void*>(&ownBinary), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) != 0 &&
        map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0')
        return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(map->l_name));
    return juce::File("/proc/self/exe").getLinkedTarget();
}

} // namespace

juce::File pageViewProgramFile()
{
    return ownBinary().getSiblingFile(kPageViewProgramName);
}

} // namespace quorin_plugin
