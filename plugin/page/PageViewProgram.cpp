#include "page/PageViewProgram.h"

#include "PageViewProtocol.h"
#include "support/OwnLibrary.h"

namespace quorin_plugin {

namespace {

// The file of the executable or shared library this code was loaded from.
juce::File ownBinary()
{
    const std::string library = ownLibraryName();
    if (!library.empty())
        return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(library.c_str()));
    return juce::File("/proc/self/exe").getLinkedTarget();
}

} // namespace

juce::File pageViewProgramFile()
{
    return ownBinary().getSiblingFile(kPageViewProgramName);
}

} // namespace quorin_plugin
