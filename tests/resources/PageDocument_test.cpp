// The shipped page is made from its sources: the markup with the style sheet and the script files
// put in at its two marker lines. Whatever order the build lists the script files in, every source
// file must be in the document once and nothing else may be: a script file added to the folder but
// not to the build's list, or listed twice, shows up here. That they run in the right order the
// browser tests show.
#include "FileText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {
const std::filesystem::path sources = QUORIN_PAGE_SOURCES;

// The markup's text before and after a marker line.
struct MarkupAround {
    std::string before;
    std::string after;
};

MarkupAround splitAt(const std::string& markup, const std::string& markerLine)
{
    const size_t at = markup.find(markerLine);
    if (at == std::string::npos)
        return {markup, ""};
    return {markup.substr(0, at), markup.substr(at + markerLine.size())};
}
} // namespace

TEST(PageDocument, HoldsEverySourceFileOnceAndNothingElse)
{
    const std::string document = fileText(QUORIN_PAGE_DOCUMENT);
    const MarkupAround style = splitAt(fileText(sources / "page.html"), "\n@PAGE_STYLE@\n");
    const MarkupAround script = splitAt(style.after, "\n@PAGE_SCRIPT@\n");
    ASSERT_FALSE(style.after.empty()) << "no style marker line";
    ASSERT_FALSE(script.after.empty()) << "no script marker line";
    EXPECT_EQ(document.find("@PAGE_"), std::string::npos);
    EXPECT_EQ(document.rfind(style.before + "\n", 0), 0u) << "the markup before the style sheet";
    EXPECT_TRUE(document.ends_with("\n" + script.after)) << "the markup after the script";
    EXPECT_NE(document.find("\n" + script.before + "\n"), std::string::npos) << "the markup between them";

    std::vector<std::filesystem::path> parts{sources / "page.css"};
    for (const auto& entry : std::filesystem::directory_iterator(sources / "script"))
        parts.push_back(entry.path());
    ASSERT_GT(parts.size(), 1u);
    // The markup but its two marker lines, each part, and an empty line between two script files.
    size_t expected = style.before.size() + script.before.size() + script.after.size() + 2 + parts.size() - 2;
    for (const auto& part : parts) {
        const std::string text = fileText(part);
        ASSERT_FALSE(text.empty()) << part;
        EXPECT_NE(document.find(text), std::string::npos) << part << " is not in the page";
        expected += text.size();
    }
    EXPECT_EQ(document.size(), expected);
}
