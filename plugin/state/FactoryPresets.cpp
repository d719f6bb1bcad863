/*
 * Copies the preset documents compiled into the program into the "Factory" folder, one file per
 * named resource, and leaves any file already there untouched.
 */
#include "state/FactoryPresets.h"

#include "QuorinPresetData.h"

namespace quorin_plugin {

void writeMissingFactoryPresets(const juce::File& presetsFolder)
{
    const juce::File factory = presetsFolder.getChildFile("Factory");
    factory.createDirectory();
    for (int i = 0; i < QuorinPresetData::namedResourceListSize; ++i) {
        const char* resource = QuorinPresetData::namedResourceList[i];
        const char* fileName = QuorinPresetData::getNamedResourceOriginalFilename(resource);
        int size = 0;
        const char* data = QuorinPresetData::getNamedResource(resource, size);
        // A resource without a file name, without data or with a size of zero or less is passed
        // over, not written empty.
        if (fileName == nullptr || data == nullptr || size <= 0)
            continue;
        const juce::File target = factory.getChildFile(fileName);
        if (target.exists())
            continue;
        // The data goes to a temporary file beside the target and is moved over it only when fully
        // written, so a failed write never leaves a partial preset under the target's name.
        juce::TemporaryFile temporary(target);
        if (temporary.getFile().replaceWithData(data, static_cast<std::size_t>(size)))
            temporary.overwriteTargetFileWithTemporary();
    }
}

} // namespace quorin_plugin
