// The page as the editor's resource provider finds it: one named resource, byte for byte the page
// the build made from its sources (so a stale embedded copy shows up here, not as an old page in
// the window).
#include "FileText.h"

#include <QuorinUiData.h>

#include <gtest/gtest.h>

#include <string>

TEST(UiData, HoldsExactlyThePageTheBuildMade)
{
    ASSERT_EQ(QuorinUiData::namedResourceListSize, 1);
    EXPECT_STREQ(QuorinUiData::namedResourceList[0], "index_html");
    EXPECT_STREQ(QuorinUiData::originalFilenames[0], "index.html");
    EXPECT_STREQ(QuorinUiData::getNamedResourceOriginalFilename("index_html"), "index.html");

    int size = -1;
    const char* data = QuorinUiData::getNamedResource("index_html", size);
    ASSERT_NE(data, nullptr);
    const std::string page = fileText(QUORIN_PAGE_DOCUMENT);
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(std::string(data, static_cast<size_t>(size)), page);
}

TEST(UiData, UnknownNamesGiveNothing)
{
    for (const char* name : {"index.html", "index_htm", "", "INDEX_HTML"}) {
        int size = -1;
        EXPECT_EQ(QuorinUiData::getNamedResource(name, size), nullptr) << name;
        EXPECT_EQ(size, 0) << name;
        EXPECT_EQ(QuorinUiData::getNamedResourceOriginalFilename(name), nullptr) << name;
    }
    int size = -1;
    EXPECT_EQ(QuorinUiData::getNamedResource(nullptr, size), nullptr);
    EXPECT_EQ(size, 0);
}
