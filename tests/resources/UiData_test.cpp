// The page as the editor's resource provider finds it: one named resource, byte for byte the page
// in the source tree (so a stale generated copy shows up here, not as an old page in the window).
#include <QuorinUiData.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {
std::string readSourcePage()
{
    std::ifstream in(QUORIN_PAGE_SOURCE, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
} // namespace

TEST(UiData, HoldsExactlyThePageOfTheSourceTree)
{
    ASSERT_EQ(QuorinUiData::namedResourceListSize, 1);
    EXPECT_STREQ(QuorinUiData::namedResourceList[0], "index_html");
    EXPECT_STREQ(QuorinUiData::originalFilenames[0], "index.html");
    EXPECT_STREQ(QuorinUiData::getNamedResourceOriginalFilename("index_html"), "index.html");

    int size = -1;
    const char* data = QuorinUiData::getNamedResource("index_html", size);
    ASSERT_NE(data, nullptr);
    const std::string source = readSourcePage();
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(std::string(data, static_cast<size_t>(size)), source);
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
