#pragma once

#include <string>

namespace quorin {

// Any thread; allocates. The extension of a path's file name without its dot, lower-cased:
// "/a/b/Song.FLAC" gives "flac"; a dot only in a folder name, or none at all, gives "".
std::string fileExtensionLower(const std::string& path);

} // namespace quorin
