/*
 * Checks the settings kept in settings.xml in the data folder: the defaults when nothing is
 * stored, how openSettings and the typed readers parse and reject stored text, and how
 * storeSetting writes. Each test runs in a fresh TempHome. Cases write the file as a hand edit
 * would, then open new settings so nothing read earlier carries over.
 */
#include "TempHome.h"
#include "support/DataFolder.h"
#include "support/Settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using namespace quorin_plugin;

// One gibibyte is 1073741824 bytes; the RAM budget is stored in whole gibibytes and read back as
// bytes.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

class SettingsTest : public testing::Test {
protected:
    juce::File settingsFile() const { return appDataDirectory().getChildFile("settings.xml"); }

    // Writes "settings.xml" as a hand edit would, with one stored value (or none).
    void writeSettings(const char* key, std::optional<std::string> value) const
    {
        // With no value the file holds an empty PROPERTIES element, so the key reads as absent.
        juce::String xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
        if (value)
            xml << "  <VALUE name=\"" << key << "\" val=\"" << juce::String(value->c_str()) << "\"/>\n";
        xml << "</PROPERTIES>\n";
        ASSERT_TRUE(settingsFile().replaceWithText(xml));
    }

    quorin_test::TempHome home;
};

TEST_F(SettingsTest, NoFileGivesEveryDefaultAndCreatesNoFile)
{
    // Opening the settings and reading them must not create the file.
    const auto settings = openSettings();
    EXPECT_EQ(cacheFolderSetting(*settings), appDataDirectory().getChildFile("cache").getFullPathName());
    EXPECT_EQ(ramBudgetBytesSetting(*settings), 2 * kGiB);
    EXPECT_EQ(uiScaleSetting(*settings), 1.0);
    EXPECT_FALSE(settingsFile().exists());
}

TEST_F(SettingsTest, RamBudgetReadsWholeGibibytesAndRejectsNonsense)
{
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::uint64_t bytes;
    };
    // Fractions are dropped, and any stored value below one or not a finite positive number reads
    // as 0. A huge count is capped at 2^34 - 1 GiB, the most whose byte count (2^64 - 2^30) still
    // fits in 64 bits.
    const Case cases[] = {
        {"absent", std::nullopt, 2 * kGiB},
        {"whole", "4", 4 * kGiB},
        {"fraction drops", "1.9", 1 * kGiB},
        {"below one", "0.5", 0},
        {"not a number", "plenty", 0},
        {"negative", "-3", 0},
        {"nan", "nan", 0},
        {"infinite", "inf", 0},
        {"huge is capped", "1e300", ((std::uint64_t{1} << 34) - 1) << 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(settingKey::ramBudgetGB, c.stored);
        EXPECT_EQ(ramBudgetBytesSetting(*openSettings()), c.bytes);
    }
}

TEST_F(SettingsTest, UiScaleReadsStoredValueOrOne)
{
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        double scale;
    };
    // Only non-finite values fall back to 1.0; a value outside the editor's limits is returned as
    // stored.
    const Case cases[] = {
        {"absent", std::nullopt, 1.0},
        {"stored", "1.5", 1.5},
        {"outside limits is the editor's business", "3", 3.0},
        {"nan", "nan", 1.0},
        {"infinite", "-inf", 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(settingKey::uiScale, c.stored);
        EXPECT_EQ(uiScaleSetting(*openSettings()), c.scale);
    }
}

TEST_F(SettingsTest, CacheFolderMustBeAnAbsolutePath)
{
    const auto fallback = appDataDirectory().getChildFile("cache").getFullPathName();
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        juce::String folder;
    };
    // Empty and relative paths fall back to the cache folder under the data folder; an absolute
    // path is kept exactly as written, trailing separator included.
    const Case cases[] = {
        {"absent", std::nullopt, fallback},
        {"empty", "", fallback},
        {"relative", "my cache", fallback},
        {"absolute", "/srv/quorin cache", "/srv/quorin cache"},
        {"trailing separator kept as written", (fallback + "/").toStdString(), fallback + "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(settingKey::cacheFolder, c.stored);
        EXPECT_EQ(cacheFolderSetting(*openSettings()), c.folder);
    }
}

TEST_F(SettingsTest, KeysAreCaseSensitive)
{
    // A key that differs only in case is not found, so the default of 2 GiB applies.
    writeSettings("RamBudgetGB", "7");
    EXPECT_EQ(ramBudgetBytesSetting(*openSettings()), 2 * kGiB);
}

TEST_F(SettingsTest, StoreKeepsKeysAnotherProcessWroteMeanwhile)
{
    const auto ours = openSettings();
    storeSetting(*ours, settingKey::uiScale, 1.25);

    {
        const auto theirs = openSettings();
        storeSetting(*theirs, settingKey::ramBudgetGB, 6);
    }

    // This store must merge with what the other settings wrote to the file rather than write back
    // its own older copy. The last check shows that ours now also reads the other value.
    storeSetting(*ours, settingKey::cacheFolder, "/data/cache");
    const auto reread = openSettings();
    EXPECT_EQ(uiScaleSetting(*reread), 1.25);
    EXPECT_EQ(ramBudgetBytesSetting(*reread), 6 * kGiB);
    EXPECT_EQ(cacheFolderSetting(*reread), "/data/cache");
    EXPECT_EQ(ramBudgetBytesSetting(*ours), 6 * kGiB);
}

TEST_F(SettingsTest, StoringTheValueAlreadyStoredWritesNothing)
{
    const auto settings = openSettings();
    storeSetting(*settings, settingKey::ramBudgetGB, 4);
    ASSERT_TRUE(settingsFile().existsAsFile());

    // A modification time far in the past shows whether a later store rewrote the file.
    const auto longAgo = juce::Time(2001, 0, 1, 0, 0);
    ASSERT_TRUE(settingsFile().setLastModificationTime(longAgo));
    storeSetting(*settings, settingKey::ramBudgetGB, 4);
    // Storing an unchanged value, or storing under an empty key, leaves the file untouched.
    storeSetting(*settings, "", 5);
    EXPECT_EQ(settingsFile().getLastModificationTime(), longAgo);

    storeSetting(*settings, settingKey::ramBudgetGB, 5);
    EXPECT_NE(settingsFile().getLastModificationTime(), longAgo);
    EXPECT_EQ(ramBudgetBytesSetting(*openSettings()), 5 * kGiB);
}

TEST_F(SettingsTest, GarbageFileReadsAsEmptyAndTheNextStoreWritesAFreshOne)
{
    struct Case {
        const char* name;
        std::string content;
    };
    // Each unreadable content reads as the defaults, and the next store replaces it with a valid
    // file.
    const Case cases[] = {
        {"empty", ""},
        {"plain text", "ramBudgetGB=4\n"},
        {"truncated xml", "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"uiScale\" val="},
        {"other document", "<?xml version=\"1.0\"?>\n<PRESET name=\"x\"/>\n"},
        {"binary", std::string("\x00\x01\xff\xfe garbage \x80", 14)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(settingsFile().replaceWithData(c.content.data(), c.content.size()));
        const auto settings = openSettings();
        EXPECT_EQ(ramBudgetBytesSetting(*settings), 2 * kGiB);
        EXPECT_EQ(uiScaleSetting(*settings), 1.0);

        storeSetting(*settings, settingKey::uiScale, 1.5);
        EXPECT_EQ(uiScaleSetting(*openSettings()), 1.5);
        // Deleting the file lets each case start from its own content.
        ASSERT_TRUE(settingsFile().deleteFile());
    }
}

} // namespace
