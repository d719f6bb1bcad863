#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quorin {

// A file descriptor owned for its lifetime, with the whole-buffer reads and writes the cache and the
// file utilities need. Reading opens only regular files, and opens them so that a FIFO or device
// put where a sound file was expected can never block the caller.
class PosixFile {
public:
    PosixFile() = default;
    PosixFile(PosixFile&& other) noexcept;
    PosixFile& operator=(PosixFile&& other) noexcept;
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;
    ~PosixFile();

    struct Info {
        std::uint64_t size = 0;
        std::int64_t modifiedNs = 0; // modification time, nanoseconds since 1970
    };

    // Any thread; no allocation. Size and modification time of path when it names a regular file
    // (symbolic links followed); empty for anything else.
    static std::optional<Info> regularFileInfo(const std::string& path);

    // Any thread; no allocation. Invalid unless path names a regular file (symbolic links followed)
    // that could be opened for reading.
    static PosixFile openRegularForReading(const std::string& path);

    // Any thread; no allocation. Creates path for writing; invalid when it exists already.
    static PosixFile createExclusive(const std::string& path);

    bool valid() const { return fd >= 0; }

    // Any thread; no allocation. Size and modification time of the opened file.
    const Info& info() const { return opened; }

    // Any thread; no allocation. True only when exactly bytes bytes were transferred.
    bool readFully(void* destination, std::size_t bytes);
    bool writeFully(const void* source, std::size_t bytes);

    // Any thread; no allocation. Reads until bytes are read, the end of the file or an error; returns the
    // count.
    std::size_t readUpTo(void* destination, std::size_t bytes);

    // Any thread; no allocation. Closes now; false when the close reported an error (data may be lost).
    bool close();

    // Any thread; no allocation. Gives up ownership of the descriptor (for a library that closes it itself).
    int release();

private:
    explicit PosixFile(int descriptor) : fd(descriptor) {}

    int fd = -1;
    Info opened;
};

} // namespace quorin
