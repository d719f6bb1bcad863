#include "page/LoopbackPageHost.h"

#include "state/JsonPrescan.h"
#include "support/Log.h"

namespace quorin_plugin {

LoopbackPageHost::LoopbackPageHost(Mode mode, PageResourceProvider resources, UiListener onUiMessage,
                                   std::function<void(const juce::String&)> onPageServed,
                                   const juce::File& pageViewProgram)
    : server({std::move(resources),
              [this](std::string batch) {
                  // Server thread: the weak reference was made on the message thread; copying it is safe.
                  juce::MessageManager::callAsync([host = self, text = std::move(batch)] {
                      if (auto* alive = host.get())
                          alive->deliver(text);
                  });
              },
              [served = std::move(onPageServed)](const std::string& userAgent) {
                  if (served)
                      served(juce::String::fromUTF8(userAgent.c_str()));
              }}),
      onUi(std::move(onUiMessage))
{
    self = this;
    // The window shows why; the log has it too, once.
    const auto cannotStart = [this](const juce::String& reason) {
        error = pageViewFailureText(reason);
        logMessageOnce("page view cannot start: " + reason);
    };
    if (mode == Mode::webView) {
        if (!hasX11Display()) {
            cannotStart("The web view needs an X11 display, and none is named (DISPLAY is not set).");
            return;
        }
        if (!pageViewProgram.existsAsFile()) {
            cannotStart("The page program " + pageViewProgram.getFullPathName() +
                        " is missing: install the plug-in again.");
            return;
        }
    }
    std::string reason;
    if (!server.start(reason)) {
        cannotStart("The page server could not start: " + juce::String(reason) + ".");
        return;
    }
    if (mode == Mode::webView)
        webView = std::make_unique<LoopbackWebView>(pageViewProgram,
                                                    "http://127.0.0.1:" + juce::String(server.port()) + "/");
}

LoopbackPageHost::~LoopbackPageHost()
{
    stop();
}

juce::Component* LoopbackPageHost::view()
{
    return webView.get();
}

void LoopbackPageHost::navigateToRoot()
{
    if (stopped || error.isNotEmpty())
        return;
    // A reload in the web view replaces the page, whose stream must not make it reload itself too;
    // without a view, the page in the browser is told to reload.
    server.endStream(webView == nullptr);
    if (webView != nullptr)
        webView->load(rootUrl());
}

void LoopbackPageHost::emitEvent(const juce::String& name, const juce::var& object)
{
    if (stopped || !server.hasStream())
        return;
    server.emit(name.toStdString(), juce::JSON::toString(object, true).toStdString());
}

void LoopbackPageHost::stop()
{
    stopped = true;
    server.stop();
    webView.reset();
}

juce::String LoopbackPageHost::rootUrl() const
{
    return juce::String(server.rootUrl());
}

void LoopbackPageHost::deliver(const std::string& batch)
{
    server.batchDelivered();
    const auto text = juce::String::fromUTF8(batch.data(), static_cast<int>(batch.size()));
    juce::var messages;
    if (!jsonIsSafeToParse(text, kMaxBatchNesting) || !jsonHasNothingAfterValue(text) ||
        juce::JSON::parse(text, messages).failed() || !messages.isArray())
        return;
    const juce::WeakReference<LoopbackPageHost> guard(this);
    for (const auto& message : *messages.getArray()) {
        // A listener may close the editor, and with it this host.
        if (guard.get() == nullptr || stopped)
            return;
        onUi(message);
    }
}

} // namespace quorin_plugin
