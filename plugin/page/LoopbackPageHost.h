#pragma once

#include "LoopbackServer.h"
#include "page/LoopbackWebView.h"
#include "page/PageHost.h"
#include "page/PageViewProgram.h"

#include <memory>

namespace quorin_plugin {

// The page host on Linux: the page's loopback server (LoopbackServer) and, unless bridge-only, the
// web view (LoopbackWebView, the page program's window) that shows the page from it. The page
// reaches the editor only through the server's token, given to the view in the root address's
// fragment. Batches of "ui" messages posted by the page reach the listener on the message thread,
// one batch per message, through a weak reference, so a batch that arrives after the host is gone
// is dropped. Message thread.
class LoopbackPageHost final : public PageHost {
public:
    // A batch nesting deeper is dropped unread: the framework's JSON reader recurses once per level.
    static constexpr int kMaxBatchNesting = 32;

    enum class Mode {
        // The page is shown in the host's own web view.
        webView,
        // No web view: a browser loads rootUrl() (the test program; never chosen by the product).
        bridgeOnly,
    };

    // onPageServed (optional) hears the User-Agent of every client the page document is served to,
    // on a server thread. pageViewProgram: the page program the web view runs.
    LoopbackPageHost(Mode mode, PageResourceProvider resources, UiListener onUi,
                     std::function<void(const juce::String& userAgent)> onPageServed = {},
                     const juce::File& pageViewProgram = pageViewProgramFile());
    ~LoopbackPageHost() override;

    juce::String startError() const override { return error; }
    juce::Component* view() override;
    void navigateToRoot() override;
    void emitEvent(const juce::String& name, const juce::var& object) override;
    void stop() override;

    // The page's address with its token ("http://127.0.0.1:<port>/#token=...").
    juce::String rootUrl() const;

    std::uint16_t port() const { return server.port(); }

private:
    void deliver(const std::string& batch);

    LoopbackServer server;
    std::unique_ptr<LoopbackWebView> webView;
    UiListener onUi;
    juce::String error;
    bool stopped = false;
    juce::WeakReference<LoopbackPageHost> self;

    JUCE_DECLARE_WEAK_REFERENCEABLE(LoopbackPageHost)
    JUCE_DECLARE_NON_COPYABLE(LoopbackPageHost)
};

} // namespace quorin_plugin
