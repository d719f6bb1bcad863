#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quorin_plugin {

// Cuts a byte stream (a pipe read in pieces of any size) into lines. A line longer than the limit
// is dropped whole, up to and including its "\n", so one runaway writer cannot make memory grow
// and the lines after it are read correctly. Not thread-safe; the reading thread owns it.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t maxLineBytes) : maxLineBytes(maxLineBytes) {}

    // Hands every line completed by bytes to onLine, without its "\n", in order. Allocates.
    void feed(std::string_view bytes, const std::function<void(std::string_view line)>& onLine);

private:
    const std::size_t maxLineBytes;
    std::string pending;
    bool skipping = false;
};

} // namespace quorin_plugin
