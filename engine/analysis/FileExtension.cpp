/*
 * Returns the lower-cased text after the last dot of a path's final component, or an empty string.
 */
#include "analysis/FileExtension.h"

#include <cctype>

namespace quorin {

std::string fileExtensionLower(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    const std::size_t separator = path.find_last_of("/\\");
    // The last dot lies before the last separator when it sits in a folder name. For example,
    // "/a.b/c" gives "". "Song." gives "" because substr starts at the end.
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator))
        return {};
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

} // namespace quorin
