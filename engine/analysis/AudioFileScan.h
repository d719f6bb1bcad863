#pragma once

#include <string>
#include <vector>

namespace quorin {

// Any thread; allocates. The regular files below root (recursively, symbolic links followed) whose
// lower-case extension is one of extensions (lower case, without the dot), hidden names skipped,
// sorted by byte value; root itself when it is a regular file; nothing for anything else. The walk
// stops at the first entry it cannot examine and returns what it found so far.
std::vector<std::string> scanAudioFiles(const std::string& root, const std::vector<std::string>& extensions);

} // namespace quorin
