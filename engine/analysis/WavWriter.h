#pragma once

#include <cstdint>
#include <string>

namespace quorin {

// Any thread; allocates. Writes a 44-byte-header RIFF WAV file of 16-bit PCM (samples converted as the
// corpus stores them) or of 32-bit float. samples holds frames x channels interleaved values. False
// when channels or sampleRate is below 1, the data does not fit a RIFF file, or any write, flush or
// close fails; writing 0 frames gives a header-only file.
bool writeWav16(const std::string& path, const float* samples, int channels, std::int64_t frames,
                int sampleRate);
bool writeWavFloat(const std::string& path, const float* samples, int channels, std::int64_t frames,
                   int sampleRate);

// The shared body of the two writers.
bool writeWavImpl(const std::string& path, const float* samples, int channels, std::int64_t frames,
                  int sampleRate, bool asFloat);

} // namespace quorin
