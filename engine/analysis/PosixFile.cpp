#include "analysis/PosixFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quorin {

PosixFile::PosixFile(PosixFile&& other) noexcept : fd(std::exchange(other.fd, -1)), opened(other.opened) {}

PosixFile& PosixFile::operator=(PosixFile&& other) noexcept
{
    if (this != &other) {
        close();
        fd = std::exchange(other.fd, -1);
        opened = other.opened;
    }
    return *this;
}

PosixFile::~PosixFile()
{
    close();
}

namespace {

std::optional<PosixFile::Info> infoIfRegular(const struct stat& status)
{
    if (!S_ISREG(status.st_mode))
        return std::nullopt;
    return PosixFile::Info{static_cast<std::uint64_t>(status.st_size),
                           static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 +
                               status.st_mtim.tv_nsec};
}

} // namespace

std::optional<PosixFile::Info> PosixFile::regularFileInfo(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return infoIfRegular(status);
}

PosixFile PosixFile::openRegularForReading(const std::string& path)
{
    // Look before opening, so nothing but a regular file is ever opened, and check again on the
    // descriptor in case the path was replaced in between; O_NONBLOCK keeps even that open from
    // waiting for a FIFO's writer.
    if (!regularFileInfo(path))
        return {};
    PosixFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    if (!file.valid() || ::fstat(file.fd, &status) != 0)
        return {};
    const std::optional<Info> info = infoIfRegular(status);
    if (!info)
        return {};
    // Regular files ignore O_NONBLOCK, but a library given the descriptor should see plain flags.
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags == -1 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
        return {};
    file.opened = *info;
    return file;
}

PosixFile PosixFile::createExclusive(const std::string& path)
{
    return PosixFile(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644));
}

bool PosixFile::readFully(void* destination, std::size_t bytes)
{
    return readUpTo(destination, bytes) == bytes;
}

std::size_t PosixFile::readUpTo(void* destination, std::size_t bytes)
{
    auto* out = static_cast<unsigned char*>(destination);
    std::size_t done = 0;
    while (valid() && done < bytes) {
        const ssize_t n = ::read(fd, out + done, bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool PosixFile::writeFully(const void* source, std::size_t bytes)
{
    const auto* in = static_cast<const unsigned char*>(source);
    std::size_t done = 0;
    while (valid() && done < bytes) {
        const ssize_t n = ::write(fd, in + done, bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return done == bytes;
}

bool PosixFile::close()
{
    if (!valid())
        return true;
    // Linux releases the descriptor even when close fails, so it is never retried.
    return ::close(std::exchange(fd, -1)) == 0;
}

int PosixFile::release()
{
    return std::exchange(fd, -1);
}

} // namespace quorin
