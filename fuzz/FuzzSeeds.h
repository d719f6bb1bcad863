#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <vector>

namespace quorin_fuzz {

using Bytes = std::vector<std::uint8_t>;

// Writes seeds into the corpus folder named on the command line (the first argument that is not a
// flag) when that folder is empty, so a smoke run starts from valid and boundary inputs.
inline void writeSeedsIfEmpty(int argc, char** argv, const std::vector<Bytes>& seeds)
{
    namespace fs = std::filesystem;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            continue;
        std::error_code error;
        if (!fs::is_directory(argv[i], error) || !fs::is_empty(argv[i], error))
            return;
        for (std::size_t s = 0; s < seeds.size(); ++s) {
            std::ofstream out(fs::path(argv[i]) / ("seed-" + std::to_string(s)), std::ios::binary);
            out.write(reinterpret_cast<const char*>(seeds[s].data()),
                      static_cast<std::streamsize>(seeds[s].size()));
        }
        return;
    }
}

// A private scratch folder for this process, removed at exit.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorin-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            root = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!root.empty())
            std::filesystem::remove_all(root, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return root; }

    // Replaces name in the folder with exactly these bytes; returns its path.
    std::string put(const std::string& name, const std::uint8_t* data, std::size_t size) const
    {
        const std::string target = root + "/" + name;
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return target;
    }

    static Bytes read(const std::string& target)
    {
        std::ifstream in(target, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::string root;
};

} // namespace quorin_fuzz
