#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <memory>

namespace quorin_plugin {

// Keys of "settings.xml" (case-sensitive).
namespace settingKey {
inline constexpr const char* cacheFolder = "cacheFolder";
inline constexpr const char* ramBudgetGB = "ramBudgetGB";
inline constexpr const char* uiScale = "uiScale";
} // namespace settingKey

inline constexpr double kDefaultRamBudgetGB = 2.0;
inline constexpr double kDefaultUiScale = 1.0;

// Opens "settings.xml" in the data folder; a missing or unreadable file gives an empty set.
// Message thread; allocates.
std::unique_ptr<juce::PropertiesFile> openSettings();

// Re-reads the file (so keys written meanwhile by another processor or process survive), sets
// the key when its stored text differs and saves at once if anything is pending. An empty key
// only re-reads and saves. Message thread; allocates and writes the file.
void storeSetting(juce::PropertiesFile& settings, const juce::String& key, const juce::var& value);

// The full path of the analysis-cache folder: the stored text, or the data folder's "cache"
// when the key is absent, empty or not an absolute path. Message thread; allocates.
juce::String cacheFolderSetting(const juce::PropertiesFile& settings);

// The loader's sample-memory budget: (whole GiB) << 30. A value that is not a number, negative or
// not finite reads as 0; a huge value is capped so that the byte count fits. Message thread.
std::uint64_t ramBudgetBytesSetting(const juce::PropertiesFile& settings);

// The stored window scale, 1 when absent or not finite; the editor applies its own limits.
// Message thread.
double uiScaleSetting(const juce::PropertiesFile& settings);

} // namespace quorin_plugin
