/*
 * Tests how a request path becomes a served resource. providePageResource serves the embedded
 * index_html data. resolvePageResource looks a path up in a NamedResources list of names plus a
 * getter, and returns the bytes with a MIME type, or nothing.
 */
#include "page/PageResources.h"

#include <QuorinUiData.h>

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace quorin_plugin;

TEST(PageResourcesTest, OnlyTheEmbeddedPageIsServedAndOnlyByItsNames)
{
    int size = 0;
    const char* page = QuorinUiData::getNamedResource("index_html", size);
    ASSERT_NE(page, nullptr);
    struct Case {
        const char* path;
        const char* type;
    };
    // An empty type: no resource.
    const Case cases[] = {
        {"/", "text/html"},
        {"/index.html", "text/html"},
        {"/assets/index.html", "text/html"},
        {"/index.htm", ""},
        {"/app.js", ""},
        {"/x/../index.html", ""},
        {"/..", ""},
        {"/INDEX.HTML", ""},
        {"", ""},
        // The resource's own name has no extension to give it a type.
        {"/index_html", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        const auto resource = providePageResource(c.path);
        const std::string expected = c.type;
        // A path under a folder still reaches the page by its last segment, but one holding .. is
        // refused. Names must also match exactly in case and extension.
        ASSERT_EQ(resource.has_value(), !expected.empty()) << c.path;
        if (!resource)
            continue;
        EXPECT_EQ(resource->mimeType, expected) << c.path;
        // The bytes served are the whole embedded resource, all size bytes of it.
        EXPECT_EQ(resource->bytes, std::string(page, static_cast<std::size_t>(size))) << c.path;
    }
}

TEST(PageResourcesTest, TypeFollowsTheLastExtensionAndNamesMapDotsSlashesAndDashes)
{
    const std::map<std::string, std::string> stored = {
        {"app_js", "js"},      {"site_css", "css"}, {"data_json", "json"}, {"logo_svg", "svg"},
        {"logo_png", "png"},   {"face_woff2", "f"}, {"x_tar_gz", "gz"},    {"README", "r"},
        {"my_page_html", "p"}, {"empty_txt", ""},
    };
    // The getter returns null for gone_js, so that name is listed with no data behind it.
    const NamedResources resources{{"app_js", "site_css", "data_json", "logo_svg", "logo_png", "face_woff2",
                                    "x_tar_gz", "README", "my_page_html", "empty_txt", "gone_js"},
                                   [&](const char* name, int& size) -> const char* {
                                       const auto found = stored.find(name);
                                       if (found == stored.end())
                                           return nullptr;
                                       size = static_cast<int>(found->second.size());
                                       return found->second.c_str();
                                   }};
    struct Case {
        const char* path;
        const char* type;
        const char* bytes;
    };
    const Case cases[] = {
        {"/app.js", "text/javascript", "js"},
        {"/css/site.css", "text/css", "css"},
        {"/data.json", "application/json", "json"},
        {"/logo.svg", "image/svg+xml", "svg"},
        {"/logo.png", "image/png", "png"},
        {"/face.woff2", "font/woff2", "f"},
        {"/x.tar.gz", "application/octet-stream", "gz"},
        {"/README", "application/octet-stream", "r"},
        {"/my-page.html", "text/html", "p"},
        {"/empty.txt", "application/octet-stream", ""},
    };
    // A path's last segment becomes the name, with dots and dashes turned into underscores:
    // /my-page.html gives my_page_html and /css/site.css gives site_css. Only the last extension
    // sets the type. So x.tar.gz is typed by gz, which, like txt or no extension at all, gives
    // application/octet-stream.
    for (const auto& c : cases) {
        const auto resource = resolvePageResource(c.path, resources);
        ASSERT_TRUE(resource.has_value()) << c.path;
        EXPECT_EQ(resource->mimeType, c.type) << c.path;
        EXPECT_EQ(resource->bytes, c.bytes) << c.path;
    }
    // Listed but not there, and there but not listed.
    EXPECT_FALSE(resolvePageResource("/gone.js", resources).has_value());
    EXPECT_FALSE(resolvePageResource("/other.js", resources).has_value());
}

} // namespace
