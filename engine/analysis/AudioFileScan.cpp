/*
 * Collects the audio files under a path, returning the path alone when it names a regular file and
 * an empty list when it names neither file nor directory.
 */
#include "analysis/AudioFileScan.h"

#include "analysis/FileExtension.h"

#include <algorithm>
#include <filesystem>

namespace quorin {

std::vector<std::string> scanAudioFiles(const std::string& root, const std::vector<std::string>& extensions)
{
    namespace fs = std::filesystem;
    // The error_code overloads let filesystem failures end the walk instead of throwing; a missing
    // root yields neither status and so nothing.
    std::error_code error;
    const fs::file_status rootStatus = fs::status(root, error);
    if (fs::is_regular_file(rootStatus))
        return {root};
    if (!fs::is_directory(rootStatus))
        return {};

    std::vector<std::string> found;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    // The error check in the condition ends the walk when an increment fails.
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        // A hidden name is never listed, though the walk still descends into hidden folders.
        if (it->path().filename().native().starts_with('.'))
            continue;
        const bool regular = it->is_regular_file(error);
        if (error)
            break;
        if (!regular)
            continue;
        const std::string path = it->path().string();
        // The match is exact, so extensions must be given as fileExtensionLower returns them.
        if (std::find(extensions.begin(), extensions.end(), fileExtensionLower(path)) != extensions.end())
            found.push_back(path);
    }
    // Sorting makes the result independent of directory order.
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace quorin
