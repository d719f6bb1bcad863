/*
 * Keeps the user's settings in "settings.xml" in the data folder through the framework's
 * properties file, and reads each value back with a fallback. openSettings gives the object the
 * other functions take. storeSetting re-reads the file before each change and saves straight away.
 * The readers return a default in place of a missing or unusable value.
 */
#include "support/Settings.h"

#include "support/DataFolder.h"

#include <cmath>

namespace quorin_plugin {

namespace {

// The largest whole number of GiB whose byte count still fits in 64 bits.
constexpr double kMaxRamBudgetGB = 17179869183.0;

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Orvelant Vimra";
    options.filenameSuffix = "settings";
    options.folderName = "Orvelant Vimra";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

} // namespace

std::unique_ptr<juce::PropertiesFile> openSettings()
{
    return std::make_unique<juce::PropertiesFile>(appDataDirectory().getChildFile("settings.xml"),
                                                  settingsOptions());
}

void storeSetting(juce::PropertiesFile& settings, const juce::String& key, const juce::var& value)
{
    settings.reload();
    // Stores and marks the file changed only when the stored text differs.
    if (key.isNotEmpty())
        settings.setValue(key, value);
    // Saves here rather than waiting for the options' 3000 ms delay, so the next reload by another
    // processor finds the value.
    settings.saveIfNeeded();
}

juce::String cacheFolderSetting(const juce::PropertiesFile& settings)
{
    const auto stored = settings.getValue(settingKey::cacheFolder);
    if (stored.isNotEmpty() && juce::File::isAbsolutePath(stored))
        return stored;
    return appDataDirectory().getChildFile("cache").getFullPathName();
}

std::uint64_t ramBudgetBytesSetting(const juce::PropertiesFile& settings)
{
    const double gib = settings.getDoubleValue(settingKey::ramBudgetGB, kDefaultRamBudgetGB);
    // The range check comes first because fmin and the cast below would otherwise carry a NaN or a
    // negative value on.
    if (!std::isfinite(gib) || gib <= 0.0)
        return 0;
    // The cast drops the fraction before the shift: 2.7 gives 2 << 30 = 2147483648 bytes. A value
    // above the cap gives (2^34 - 1) << 30, just under 2^64.
    return static_cast<std::uint64_t>(std::fmin(gib, kMaxRamBudgetGB)) << 30;
}

double uiScaleSetting(const juce::PropertiesFile& settings)
{
    const double scale = settings.getDoubleValue(settingKey::uiScale, kDefaultUiScale);
    // Only non-finite values are replaced; a zero or negative scale passes through to the editor's
    // limits.
    return std::isfinite(scale) ? scale : kDefaultUiScale;
}

} // namespace quorin_plugin
