// Turning dropped or chosen paths into the list of sound files they name.
#include "corpus/CorpusScanning.h"
#include "corpus/CorpusDecoding.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <string>

namespace quorin_plugin {

namespace {

bool hasAudioExtension(const juce::File& file)
{
    const juce::String extension = file.getFileExtension().trimCharactersAtStart(".").toLowerCase();
    return audioExtensions().contains(extension);
}

// The folder's canonical path (links resolved), so that a folder reached again through a link is
// recognised; empty when it cannot be resolved.
std::string canonicalPath(const juce::File& folder)
{
    char resolved[PATH_MAX];
    if (::realpath(folder.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return {};
    return resolved;
}

bool cancelled(const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load();
}

// Collects the sound files below folder, following links but walking every real folder once, so a
// link that leads back up the tree (directly or through other links) ends the walk instead of
// repeating it. Stops at the next entry once cancel is raised.
void collect(const juce::File& folder, std::set<std::string>& walked, juce::Array<juce::File>& found,
             const std::atomic<bool>* cancel)
{
    if (cancelled(cancel))
        return;
    const std::string real = canonicalPath(folder);
    if (real.empty() || !walked.insert(real).second)
        return;
    for (const auto& entry : juce::RangedDirectoryIterator(
             folder, false, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::noCycles)) {
        if (cancelled(cancel))
            return;
        const juce::File& file = entry.getFile();
        if (entry.isDirectory())
            collect(file, walked, found, cancel);
        else if (!file.getFileName().startsWithChar('.') && hasAudioExtension(file))
            found.add(file);
    }
}

// Full paths compared on the upper-case forms of their characters, as on a file system that ignores
// case; paths equal that way keep a fixed order by their exact text.
bool pathOrder(const juce::File& a, const juce::File& b)
{
    const int ignoringCase = a.getFullPathName().compareIgnoreCase(b.getFullPathName());
    if (ignoringCase != 0)
        return ignoringCase < 0;
    return a.getFullPathName().compare(b.getFullPathName()) < 0;
}

} // namespace

const juce::StringArray& audioExtensions()
{
    // Never destroyed: a folder walk left behind in a file system call that does not return may still
    // read it while the process exits.
    static const auto* const ext =
        new juce::StringArray{"wav", "wave", "aif", "aiff", "flac", "mp3", "ogg", "m4a", "aac", "caf"};
    return *ext;
}

juce::StringArray scanForAudio(const juce::StringArray& paths, const std::atomic<bool>* cancel)
{
    juce::StringArray result;
    for (const auto& path : paths) {
        if (cancelled(cancel))
            return {};
        // Only absolute paths name a file here; anything else would be resolved against the working folder.
        if (!path.startsWithChar('/'))
            continue;
        const juce::File file(path);
        if (file.isDirectory()) {
            std::set<std::string> walked;
            juce::Array<juce::File> found;
            collect(file, walked, found, cancel);
            if (cancelled(cancel))
                return {};
            std::sort(found.begin(), found.end(), pathOrder);
            for (const auto& f : found)
                result.add(f.getFullPathName());
        } else if (file.existsAsFile() && hasAudioExtension(file)) {
            result.add(file.getFullPathName());
        }
    }
    return cancelled(cancel) ? juce::StringArray() : result;
}

} // namespace quorin_plugin
