#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace quorin_plugin {

// A seekable stream over a regular file, for the framework's audio readers. Opening refuses
// anything but a regular file without ever waiting on it, so a FIFO or device named like a sound
// file cannot block a decode.
class RegularFileInputStream : public juce::InputStream {
public:
    // Any thread; allocates. Null unless path (UTF-8) names a regular file that could be opened.
    static std::unique_ptr<RegularFileInputStream> open(const std::string& path);

    ~RegularFileInputStream() override;

    RegularFileInputStream(const RegularFileInputStream&) = delete;
    RegularFileInputStream& operator=(const RegularFileInputStream&) = delete;

    // The reading thread only; no allocation.
    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= size; }
    int read(void* destination, int maxBytes) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 newPosition) override;

private:
    RegularFileInputStream(int descriptor, juce::int64 bytes) : fd(descriptor), size(bytes) {}

    int fd;
    juce::int64 size;
    juce::int64 position = 0;
};

} // namespace quorin_plugin
