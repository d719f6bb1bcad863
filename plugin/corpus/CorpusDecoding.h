#pragma once

#include "analysis/DecodeCancel.h"
#include "analysis/DecodedAudio.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>

namespace quorin_plugin {

// Any thread; no allocation. The process-wide audio-format readers, registered once on first use.
juce::AudioFormatManager& formatManager();

// Any thread; no allocation after the first call. The accepted extensions, lower case, no dot.
const juce::StringArray& audioExtensions();

// Any thread, several at once; allocates. Decodes one sound file through the framework's readers
// to interleaved float samples. False with error set for a file that cannot be used (error is not
// touched on success), and with quorin::kDecodeCancelledMessage and empty samples once cancel rises
// (looked at between blocks). Never throws, never opens anything but a regular file, never reserves
// memory for an absurd header.
bool decodeWithJuce(const std::string& path, quorin::DecodedAudio& out, std::string& error,
                    const std::atomic<bool>& cancel = quorin::neverCancelled());

} // namespace quorin_plugin
