/*
 * Reads a regular file through a descriptor that open keeps from the validated file, using
 * positioned reads rather than the descriptor's own offset.
 */
#include "corpus/RegularFileInputStream.h"

#include "analysis/PosixFile.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace quorin_plugin {

std::unique_ptr<RegularFileInputStream> RegularFileInputStream::open(const std::string& path)
{
    quorin::PosixFile file = quorin::PosixFile::openRegularForReading(path);
    if (!file.valid())
        return nullptr;
    // Length is taken once at open; getTotalLength and isExhausted keep this value.
    const auto bytes = static_cast<juce::int64>(file.info().size);
    return std::unique_ptr<RegularFileInputStream>(new RegularFileInputStream(file.release(), bytes));
}

RegularFileInputStream::~RegularFileInputStream()
{
    ::close(fd);
}

int RegularFileInputStream::read(void* destination, int maxBytes)
{
    auto* out = static_cast<char*>(destination);
    int done = 0;
    while (done < maxBytes) {
        const ssize_t n = ::pread(fd, out + done, static_cast<std::size_t>(maxBytes - done), position);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means end of file and negative an error; either way the bytes read so far are
        // returned.
        if (n <= 0)
            break;
        done += static_cast<int>(n);
        position += n;
    }
    return done;
}

bool RegularFileInputStream::setPosition(juce::int64 newPosition)
{
    // Negative positions clamp to zero; positions past the end are accepted, and reads there
    // return 0.
    position = std::max<juce::int64>(newPosition, 0);
    return true;
}

} // namespace quorin_plugin
