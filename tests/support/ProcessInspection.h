#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/kcmp.h>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

// What the kernel says about processes: their descriptors, parents and state, for tests of the
// programs this one starts.
namespace quorin_test {

// Descriptor number to what it refers to ("/dev/null", "socket:[123]", ...) of a process.
inline std::map<int, std::string> openDescriptors(pid_t pid)
{
    std::map<int, std::string> open;
    std::error_code error;
    const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code unreadable;
        const auto target = std::filesystem::read_symlink(entry.path(), unreadable);
        open[std::stoi(entry.path().filename().string())] = unreadable ? "?" : target.string();
    }
    return open;
}

// Descriptors of this process that are sockets bound to 127.0.0.1:port. Asking by connecting
// instead would be fooled by another process that binds the port as soon as it is free.
inline std::vector<int> socketsBoundTo(std::uint16_t port)
{
    std::vector<int> found;
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port)
            found.push_back(fd);
    }
    return found;
}

// Whether descriptor a of process pa and descriptor b of process pb are the same open file (one
// was inherited or passed from the other), as the kernel compares them.
inline bool sameOpenFile(pid_t pa, int a, pid_t pb, int b)
{
    return ::syscall(SYS_kcmp, pa, pb, KCMP_FILE, a, b) == 0;
}

// The descriptors of child that are open files of this process too.
inline std::vector<int> descriptorsSharedWithThisProcess(pid_t child)
{
    std::vector<int> shared;
    const auto own = openDescriptors(::getpid());
    for (const auto& [fd, target] : openDescriptors(child))
        for (const auto& [ownFd, ownTarget] : own)
            if (sameOpenFile(child, fd, ::getpid(), ownFd)) {
                shared.push_back(fd);
                break;
            }
    return shared;
}

// The fields of /proc/<pid>/stat after the command name (state first, then the parent ...);
// empty when there is no such process.
inline std::vector<std::string> statFields(pid_t pid)
{
    // Read without streams: a process reaped between the open and the read fails the read with
    // ESRCH, which a file stream would throw.
    std::string text;
    const int file = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (file >= 0) {
        char buffer[1024];
        for (ssize_t got; (got = ::read(file, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        ::close(file);
    }
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream words(text.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string word; words >> word;)
        fields.push_back(word);
    return fields;
}

// Whether the process exists and has not ended (a zombie has ended).
inline bool isRunning(pid_t pid)
{
    const auto fields = statFields(pid);
    return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

// The running processes whose parent is pid, and theirs, and so on.
inline std::vector<pid_t> descendantsOf(pid_t pid)
{
    std::multimap<pid_t, pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto fields = statFields(std::stoi(name));
        if (fields.size() > 1 && fields[0] != "Z")
            children.emplace(std::stoi(fields[1]), std::stoi(name));
    }
    std::vector<pid_t> found;
    std::vector<pid_t> parents{pid};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (auto [it, end] = children.equal_range(parent); it != end; ++it) {
            found.push_back(it->second);
            parents.push_back(it->second);
        }
    }
    return found;
}

} // namespace quorin_test
