// Finding the factory sample folder.
#include "TempHome.h"
#include "corpus/FactoryCorpus.h"
#include "support/DataFolder.h"

#include <gtest/gtest.h>

namespace {

TEST(FactoryCorpus, TheMachineWideFolderWinsThenTheUsersThenNone)
{
    quorin_test::TempHome home;
    const auto machine = home.folder().getChildFile("opt").getChildFile("Factory Corpus");
    // Only the machine-wide candidate is passed in; the user's candidate comes from
    // appDataDirectory() inside the call.
    const auto user = quorin_plugin::appDataDirectory().getChildFile("Factory Corpus");

    // The four checks step through the combinations of the two folders: a machine folder that is a
    // directory wins, the user's is the fallback, and an empty juce::File means neither exists.
    EXPECT_EQ(quorin_plugin::factoryCorpusDir(machine), juce::File()) << "neither";
    ASSERT_TRUE(user.createDirectory());
    EXPECT_EQ(quorin_plugin::factoryCorpusDir(machine), user) << "only the user's";
    ASSERT_TRUE(machine.createDirectory());
    EXPECT_EQ(quorin_plugin::factoryCorpusDir(machine), machine) << "both";
    ASSERT_TRUE(user.deleteRecursively());
    EXPECT_EQ(quorin_plugin::factoryCorpusDir(machine), machine) << "only the machine's";

    // A file in either place is not a folder.
    ASSERT_TRUE(machine.deleteRecursively());
    // Plain files at both candidate paths count as absent, so a path merely existing is not
    // enough.
    ASSERT_TRUE(machine.create());
    ASSERT_TRUE(user.create());
    EXPECT_EQ(quorin_plugin::factoryCorpusDir(machine), juce::File()) << "files, not folders";
}

TEST(FactoryCorpus, TheMachineWideFolderIsTheInstallersPlace)
{
    // Compares the constant with the literal text, so any change to the installed location fails
    // here.
    EXPECT_STREQ(quorin_plugin::kMachineFactoryCorpus, "/opt/Orvelant/Orvelant Vimra/Factory Corpus");
}

} // namespace
