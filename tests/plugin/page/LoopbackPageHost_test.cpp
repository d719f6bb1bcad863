/*
 * Drives a LoopbackPageHost in bridge-only mode over raw HTTP on its loopback port, acting as the
 * browser page would. SetUp takes the port and the token from the root URL. openStream holds the
 * /events stream open, and post sends one JSON batch to /ui, numbering each post in turn.
 * received() records each message's type, and the tests check order, dropped batches, event
 * encoding, reload and stop, and teardown from inside the listener. The last two tests start the
 * host in web-view mode without a display or page program and read the error it reports.
 */
#include "MessageLoop.h"
#include "ProcessInspection.h"
#include "ProcessorFixture.h"
#include "RawHttp.h"
#include "TempFolder.h"
#include "page/LoopbackPageHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quorin_plugin;
using quorin_test::pumpMessages;
using quorin_test::pumpMessagesUntil;
using quorin_test::RawConnection;
using quorin_test::roundTrip;
using quorin_test::statusOf;

std::optional<PageResource> testPage(const std::string& path)
{
    if (path == "/")
        return PageResource{"<!DOCTYPE html><p>page</p>", "text/html"};
    return std::nullopt;
}

class LoopbackPageHostTest : public testing::Test {
protected:
    void SetUp() override
    {
        host = std::make_unique<LoopbackPageHost>(LoopbackPageHost::Mode::bridgeOnly, testPage,
                                                  [this](const juce::var& message) { received(message); });
        ASSERT_TRUE(host->startError().isEmpty());
        port = host->port();
        const auto root = host->rootUrl();
        // The token is whatever follows "#token=" in the root URL; JUCE gives an empty string if
        // it is absent.
        token = root.fromFirstOccurrenceOf("#token=", false, false).toStdString();
    }

    virtual void received(const juce::var& message)
    {
        // Every delivery must come on the JUCE message thread, which the tests drive with
        // pumpMessages.
        EXPECT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
        // A batch entry that is not an object has no properties, so its type is recorded as an
        // empty string.
        types.push_back(message.getProperty("type", {}).toString().toStdString());
    }

    std::string hostHeader() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

    std::unique_ptr<RawConnection> openStream()
    {
        auto stream = std::make_unique<RawConnection>(port);
        stream->send("GET /events HTTP/1.1\r\n" + hostHeader() + "Authorization: Bearer " + token +
                     "\r\n\r\n");
        // Returns only once the host has sent bridge-open, so the stream is open before the test
        // posts or emits.
        stream->readUntil("event: bridge-open\ndata: 1\n\n");
        return stream;
    }

    int post(const std::string& body)
    {
        return statusOf(
            roundTrip(port, "POST /ui HTTP/1.1\r\n" + hostHeader() + "Authorization: Bearer " + token +
                                "\r\nConnection: close\r\nContent-Type: application/json\r\n" +
                                kStreamHeader + ": 1\r\n" + kBatchHeader + ": " + std::to_string(++batches) +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    }

    std::unique_ptr<LoopbackPageHost> host;
    std::uint16_t port = 0;
    std::string token;
    std::vector<std::string> types;
    int batches = 0;
};

TEST_F(LoopbackPageHostTest, BatchesReachTheListenerInOrderOnTheMessageThread)
{
    EXPECT_EQ(host->view(), nullptr);
    auto stream = openStream();
    ASSERT_EQ(post("[{\"type\":\"ready\",\"v\":1},{\"type\":\"hb\",\"v\":1}]"), 204);
    // 7 and "text" arrive as messages of their own with empty types, so two posts give the five
    // recorded types.
    ASSERT_EQ(post("[{\"type\":\"corpus\",\"v\":1}, 7, \"text\"]"), 204);
    ASSERT_TRUE(pumpMessagesUntil([&] { return types.size() >= 5; }, 5000));
    EXPECT_EQ(types, (std::vector<std::string>{"ready", "hb", "corpus", "", ""}));
}

TEST_F(LoopbackPageHostTest, BatchesTheJsonReaderCannotReadSafelyOrWithTextAfterThemAreDropped)
{
    // A message whose "x" nests so that the whole batch is `levels` deep.
    const auto nested = [](const char* type, int levels) {
        // For levels 4 this gives [{"type":"t","x":[[]]}]. The outer array and the object make two
        // levels, and the two opening brackets make the rest.
        return "[{\"type\":\"" + std::string(type) + "\",\"x\":" + std::string(levels - 2, '[') +
               std::string(levels - 2, ']') + "}]";
    };
    auto stream = openStream();
    const int deepest = LoopbackPageHost::kMaxBatchNesting;
    const std::string cases[] = {
        nested("tooDeep", deepest + 1),
        "[{\"type\":\"longNumber\",\"value\":12345678901234567890123}]",
        "[{\"type\":\"malformed\"",
        nested("deepest", deepest),
        "[{\"type\":\"trailed\"}] [{\"type\":\"more\"}]",
        "[{\"type\":\"last\"}]",
    };
    for (const auto& body : cases)
        ASSERT_EQ(post(body), 204) << body;
    ASSERT_TRUE(pumpMessagesUntil([&] { return types.size() >= 2; }, 5000));
    // The extra pumping gives any dropped batch time to arrive late before the list is checked.
    pumpMessages(50);
    EXPECT_EQ(types, (std::vector<std::string>{"deepest", "last"}));
}

TEST_F(LoopbackPageHostTest, EventsReachThePageAsOneLineOfJson)
{
    host->emitEvent("state", juce::var());
    auto stream = openStream();
    auto* object = new juce::DynamicObject();
    object->setProperty("preset", "Line\nbreak \"quoted\"");
    object->setProperty("latencyMs", 83.5);
    host->emitEvent("state", juce::var(object));
    const std::string& text = stream->readUntil("}\n\n");
    // The newline and the quotes in the preset are escaped, so the whole event stays on one data
    // line.
    EXPECT_NE(
        text.find(
            "event: state\ndata: {\"preset\": \"Line\\nbreak \\\"quoted\\\"\", \"latencyMs\": 83.5}\n\n"),
        std::string::npos)
        << text;
    // Emitted before any stream: dropped, so never seen.
    EXPECT_EQ(text.find("data: null"), std::string::npos);
}

TEST_F(LoopbackPageHostTest, ReloadWithoutAViewAsksTheBrowserPageToReload)
{
    auto stream = openStream();
    host->navigateToRoot();
    // With no view to reload, the stream carries bridge-end with data reload.
    EXPECT_NE(stream->readToEnd().find("event: bridge-end\ndata: reload\n\n"), std::string::npos);
}

TEST_F(LoopbackPageHostTest, BatchThatArrivesAfterTheHostIsGoneIsDropped)
{
    auto stream = openStream();
    ASSERT_EQ(post("[{\"type\":\"hb\",\"v\":1}]"), 204);
    // The batch has been answered but not yet delivered, since delivery waits for the message
    // thread; destroying the host first must discard it.
    host.reset();
    pumpMessages(100);
    EXPECT_TRUE(types.empty());
}

TEST_F(LoopbackPageHostTest, StopClosesThePortAndSilencesTheListener)
{
    auto stream = openStream();
    ASSERT_EQ(post("[{\"type\":\"hb\",\"v\":1}]"), 204);
    host->stop();
    // Stopping sends data stay rather than reload, and leaves nothing bound to the port.
    EXPECT_NE(stream->readToEnd().find("event: bridge-end\ndata: stay\n\n"), std::string::npos);
    EXPECT_TRUE(quorin_test::socketsBoundTo(port).empty());
    pumpMessages(100);
    EXPECT_TRUE(types.empty());
}

class ClosingListenerTest : public LoopbackPageHostTest {
protected:
    void received(const juce::var& message) override
    {
        LoopbackPageHostTest::received(message);
        // Destroys the host from inside its own listener call.
        host.reset();
    }
};

TEST_F(ClosingListenerTest, ListenerThatClosesTheHostEndsTheBatch)
{
    auto stream = openStream();
    ASSERT_EQ(post("[{\"type\":\"first\"},{\"type\":\"second\"}]"), 204);
    ASSERT_TRUE(pumpMessagesUntil([&] { return !types.empty(); }, 5000));
    pumpMessages(50);
    // The second message of the batch is never delivered once the host is gone.
    EXPECT_EQ(types, std::vector<std::string>{"first"});
}

// Without a display, or without the page program next to the plug-in, the window says what is
// missing; no server and no program start.
TEST(LoopbackPageHostStartTest, WithoutADisplayOrThePageProgramTheWindowSaysWhatIsMissing)
{
    struct Case {
        const char* display;
        const char* program;
        const char* says;
    };
    // A null and an empty DISPLAY give the same error. A named display gets as far as looking for
    // the program.
    const Case cases[] = {
        {nullptr, QUORIN_PAGE_VIEW_PROGRAM, "needs an X11 display, and none is named"},
        {"", QUORIN_PAGE_VIEW_PROGRAM, "needs an X11 display, and none is named"},
        {":4321", "/nowhere/vimra-page-view", "The page program /nowhere/vimra-page-view is missing"},
    };
    for (const auto& c : cases) {
        quorin_test::ScopedEnvironment display("DISPLAY", c.display);
        LoopbackPageHost host(
            LoopbackPageHost::Mode::webView, testPage, [](const juce::var&) {}, {}, juce::File(c.program));
        EXPECT_TRUE(host.startError().contains(c.says)) << host.startError();
        EXPECT_TRUE(host.startError().endsWith("Audio processing is unaffected.")) << host.startError();
        EXPECT_EQ(host.view(), nullptr);
        // Port 0 and no view show that neither the server nor the program was started.
        EXPECT_EQ(host.port(), 0);
    }
}

// Why the page cannot be shown reaches the log too, once per process however many windows open.
TEST(LoopbackPageHostStartTest, WhyThePageCannotBeShownIsLoggedOnce)
{
    quorin_test::TempHome home;
    quorin_test::TempFolder folder;
    quorin_test::ScopedEnvironment display("DISPLAY", ":4321");
    const juce::File program(folder.file("vimra-page-view"));
    // Three hosts each fail to start, yet the log must hold a single line.
    for (int window = 0; window < 3; ++window) {
        LoopbackPageHost host(
            LoopbackPageHost::Mode::webView, testPage, [](const juce::var&) {}, {}, program);
        EXPECT_TRUE(host.startError().isNotEmpty());
    }
    EXPECT_EQ(quorin_test::logMessagesStartingWith("page view cannot start: "),
              juce::StringArray("page view cannot start: The page program " + program.getFullPathName() +
                                " is missing: install the plug-in again."));
}

} // namespace
