// Test program: serves a page file through the loopback page host, without or with the web view,
// so browser tests can drive the bridge. Prints "URL <address>" once, "UI <json>" for every "ui"
// message and "ERROR <text>" when the host cannot start. Commands on standard input:
//   emit <name> <json>   send an event to the page
//   reload               load the page from its root again
//   stop                 close the host (prints "STOPPED")
//   quit                 end the program
#include "ContentWindow.h"
#include "StdinCommands.h"
#include "XErrorTolerance.h"
#include "page/LoopbackPageHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <fstream>
#include <sstream>

namespace {

using namespace quorin_plugin;
using quorin_test::printLine;

std::string readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void runCommand(const std::string& line, LoopbackPageHost& host)
{
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "emit") {
        std::string name, json;
        words >> name;
        std::getline(words >> std::ws, json);
        host.emitEvent(name, juce::JSON::parse(juce::String(json)));
    } else if (command == "reload") {
        host.navigateToRoot();
    } else if (command == "stop") {
        host.stop();
        printLine("STOPPED");
    } else if (command == "quit") {
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: page_bridge_harness PAGE.html [--web-view]\n";
        return 2;
    }
    const std::string page = readFile(argv[1]);
    const bool withWebView = argc > 2 && std::string(argv[2]) == "--web-view";

    juce::ScopedJuceInitialiser_GUI framework;
    LoopbackPageHost host(
        withWebView ? LoopbackPageHost::Mode::webView : LoopbackPageHost::Mode::bridgeOnly,
        [page](const std::string& path) -> std::optional<PageResource> {
            if (path == "/")
                return PageResource{page, "text/html"};
            return std::nullopt;
        },
        [](const juce::var& message) {
            printLine("UI " + juce::JSON::toString(message, true).toStdString());
        },
        {}, juce::File(QUORIN_PAGE_VIEW_PROGRAM));
    if (host.startError().isNotEmpty()) {
        printLine("ERROR " + host.startError().replace("\n", " ").toStdString());
        return 1;
    }
    std::unique_ptr<quorin_test::ContentWindow> window;
    if (host.view() != nullptr) {
        quorin_test::tolerateXErrors();
        window = std::make_unique<quorin_test::ContentWindow>(*host.view());
    }
    host.navigateToRoot();
    printLine("URL " + host.rootUrl().toStdString());

    quorin_test::StdinCommands commands([&host](const std::string& line) { runCommand(line, host); });
    juce::MessageManager::getInstance()->runDispatchLoop();
    host.stop();
    window.reset();
    return 0;
}
