#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace quorin_test {

// The process's resident memory now, in bytes, as the kernel counts it (VmRSS); 0 when unreadable.
inline std::uint64_t residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

} // namespace quorin_test
