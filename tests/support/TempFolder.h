#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace quorin_test {

// A fresh folder under the system's temporary folder, removed with everything in it at scope end.
class TempFolder {
public:
    TempFolder()
    {
        std::random_device device;
        const std::string name = "quorin-test-" + std::to_string(device()) + std::to_string(device());
        root = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(root);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return root; }
    std::string file(const std::string& name) const { return (root / name).string(); }

    // Writes bytes to name inside the folder and returns its path.
    std::string write(const std::string& name, const std::vector<unsigned char>& bytes) const
    {
        const std::string target = file(name);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return target;
    }

    static std::vector<unsigned char> read(const std::string& target)
    {
        std::ifstream in(target, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path root;
};

} // namespace quorin_test
