// Test program: the real processor in a fresh data folder, prepared at 48 kHz and fed a generated
// input at real-time pace, with the editor's page served to a browser (no web view), or with
// --web-view shown in a window of its own by the page program. Prints
// "URL <address>" whenever an editor opens, "UI <json>" for every "ui" message the page sends,
// "EVENT <name>" for every event the editor sends and "NAVIGATE" for every page (re)load.
// Commands on standard input:
//   get <id>              prints "PARAM <id> <normalised value> <text>"
//   set <id> <value>      sets the normalised value as the host does
//   gestures              prints "GESTURES" and "<id> <begun> <ended>" per touched parameter, then "END"
//   undo                  prints "UNDO <description>" per transaction, newest first, then "END"
//   log <n>               prints the last n lines of the log as "LOG <line>", then "END"
//   settings              prints "SETTING <key> <value>" per key of settings.xml, then "END"
//   entries               prints "ENTRY <path>" per entry of the sample list, then "END"
//   choose <paths>        closes the open file chooser with these files (none: cancelled)
//   enter|exit|drop <paths>  a file drag entering, leaving or dropped on the editor
//   add <paths>           adds the paths to the sample list as they stand, missing files too
//   budget <bytes>        the sample-memory budget of the loads from now on
//   holdscan, releasescan the sample scanner's walks wait from now on / go on (prints "SCAN HELD"
//                         once a walk waits)
//   home                  prints "DATA <data folder>"
// Paths are separated by tabs. A chooser the editor opens prints "CHOOSER <title>".
//   hide, show            whether the editor counts as showing
//   close, open           destroy the editor (prints "CLOSED"), open a new one
//   quit                  end the program
#include "ContentWindow.h"
#include "StdinCommands.h"
#include "XErrorTolerance.h"
#include "editor/PluginEditor.h"
#include "page/LoopbackPageHost.h"
#include "processor/PluginProcessor.h"
#include "support/DataFolder.h"
#include "support/Settings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace quorin_plugin;
using quorin_test::printLine;

constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;

// A page host that reports what the editor does with it.
class ReportingPageHost final : public PageHost {
public:
    explicit ReportingPageHost(std::unique_ptr<PageHost> host) : inner(std::move(host)) {}
    juce::String startError() const override { return inner->startError(); }
    juce::Component* view() override { return inner->view(); }
    void navigateToRoot() override
    {
        printLine("NAVIGATE");
        inner->navigateToRoot();
    }
    void emitEvent(const juce::String& name, const juce::var& object) override
    {
        printLine("EVENT " + name.toStdString());
        inner->emitEvent(name, object);
    }
    void stop() override { inner->stop(); }
    juce::String rootUrl() const { return dynamic_cast<const LoopbackPageHost&>(*inner).rootUrl(); }

private:
    std::unique_ptr<PageHost> inner;
};

// Feeds the processor a changing input (a gliding tone with bursts of noise) one block per block
// duration, as an audio device would, holding the callback lock as the plug-in wrappers do.
class InputFeeder {
public:
    explicit InputFeeder(QuorinProcessor& processor) : processor(processor), thread([this] { run(); }) {}
    ~InputFeeder()
    {
        stopping.store(true);
        thread.join();
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, kBlockSize);
        juce::MidiBuffer midi;
        juce::Random random(7);
        double phase = 0.0;
        std::int64_t sample = 0;
        auto next = std::chrono::steady_clock::now();
        const auto period = std::chrono::duration<double>(kBlockSize / kSampleRate);
        while (!stopping.load()) {
            for (int i = 0; i < kBlockSize; ++i, ++sample) {
                const double t = sample / kSampleRate;
                phase +=
                    2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * std::sin(0.5 * t)) / kSampleRate;
                const bool burst = std::fmod(t, 2.0) < 0.1;
                const float value = 0.3f * static_cast<float>(std::sin(phase)) +
                                    (burst ? 0.2f * (random.nextFloat() * 2.0f - 1.0f) : 0.0f);
                buffer.setSample(0, i, value);
                buffer.setSample(1, i, value);
            }
            {
                const juce::ScopedLock lock(processor.getCallbackLock());
                processor.processBlock(buffer, midi);
            }
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
        }
    }

    QuorinProcessor& processor;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

class GestureCounter final : public juce::AudioProcessorParameter::Listener {
public:
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int index, bool starting) override
    {
        // Any thread; the program reads the counts on the message thread between gestures.
        const juce::ScopedLock lock(mutex);
        (starting ? begun : ended)[index]++;
    }

    juce::CriticalSection mutex;
    std::map<int, int> begun, ended;
};

// Holds the sample scanner's walks, as a large folder on a slow disk would, until released.
class ScanHold {
public:
    SampleScanner::Walk around(SampleScanner::Walk walk)
    {
        return
            [this, walk = std::move(walk)](const juce::StringArray& paths, const std::atomic<bool>& cancel) {
                {
                    std::unique_lock lock(mutex);
                    if (held)
                        juce::MessageManager::callAsync([] { printLine("SCAN HELD"); });
                    while (held && !cancel.load())
                        changed.wait_for(lock, std::chrono::milliseconds(10));
                }
                return walk(paths, cancel);
            };
    }
    void hold(bool on)
    {
        const std::lock_guard lock(mutex);
        held = on;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
};

class Program {
public:
    explicit Program(bool withWebView) : webView(withWebView)
    {
        processor.sampleScanner.walk = scanHold.around(processor.sampleScanner.walk);
        processor.setPlayConfigDetails(2, 2, kSampleRate, kBlockSize);
        processor.prepareToPlay(kSampleRate, kBlockSize);
        for (auto* parameter : processor.getParameters())
            parameter->addListener(&gestures);
        feeder = std::make_unique<InputFeeder>(processor);
        openEditor();
    }

    ~Program()
    {
        window.reset();
        editor.reset();
        feeder.reset();
        processor.releaseResources();
        for (auto* parameter : processor.getParameters())
            parameter->removeListener(&gestures);
    }

    void run(const std::string& line)
    {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "get")
            printParameter(words);
        else if (command == "set")
            setParameter(words);
        else if (command == "gestures")
            printGestures();
        else if (command == "undo")
            printUndoList();
        else if (command == "log")
            printLogTail(words);
        else if (command == "settings")
            printSettings();
        else if (command == "entries")
            printEntries();
        else if (command == "choose")
            answerChooser(pathsAfter(line, command));
        else if ((command == "enter" || command == "exit" || command == "drop") && editor != nullptr)
            drag(command, pathsAfter(line, command));
        else if (command == "add")
            processor.corpusAddPaths(pathsAfter(line, command));
        else if (command == "budget")
            setRamBudget(words);
        else if (command == "holdscan" || command == "releasescan")
            scanHold.hold(command == "holdscan");
        else if (command == "home")
            printLine("DATA " + appDataDirectory().getFullPathName().toStdString());
        else if (command == "hide" || command == "show")
            showing = command == "show";
        else if (command == "close")
            closeEditor();
        else if (command == "open" && editor == nullptr)
            openEditor();
        else if (command == "quit")
            juce::MessageManager::getInstance()->stopDispatchLoop();
    }

private:
    void openEditor()
    {
        QuorinEditor::Environment environment = QuorinEditor::loopbackEnvironment(
            webView ? LoopbackPageHost::Mode::webView : LoopbackPageHost::Mode::bridgeOnly,
            juce::File(QUORIN_PAGE_VIEW_PROGRAM));
        ReportingPageHost* opened = nullptr;
        environment.makePageHost = [&opened, make = environment.makePageHost](PageResourceProvider resources,
                                                                              PageHost::UiListener onUi) {
            auto host = std::make_unique<ReportingPageHost>(
                make(std::move(resources), [forward = std::move(onUi)](const juce::var& message) {
                    printLine("UI " + juce::JSON::toString(message, true).toStdString());
                    forward(message);
                }));
            opened = host.get();
            return std::unique_ptr<PageHost>(std::move(host));
        };
        environment.isShowing = [this](const juce::Component& shown) {
            return showing && (!webView || shown.isShowing());
        };
        environment.openChooser = [this](const ChooserRequest& request, ChooserResult result) {
            printLine("CHOOSER " + request.title.toStdString());
            pendingChooser = std::move(result);
            return std::unique_ptr<OpenDialog>();
        };
        editor = std::make_unique<QuorinEditor>(processor, environment);
        if (webView)
            window = std::make_unique<quorin_test::ContentWindow>(*editor);
        printLine("URL " + opened->rootUrl().toStdString());
    }

    void closeEditor()
    {
        window.reset();
        editor.reset();
        printLine("CLOSED");
    }

    juce::RangedAudioParameter* parameterNamed(std::istringstream& words)
    {
        std::string id;
        words >> id;
        return processor.parameters().getParameter(juce::String(id));
    }

    void printParameter(std::istringstream& words)
    {
        if (auto* parameter = parameterNamed(words))
            printLine("PARAM " + parameter->paramID.toStdString() + " " +
                      std::to_string(parameter->getValue()) + " " +
                      parameter->getCurrentValueAsText().toStdString());
        else
            printLine("PARAM none");
    }

    void setParameter(std::istringstream& words)
    {
        auto* parameter = parameterNamed(words);
        float value = 0.0f;
        words >> value;
        if (parameter != nullptr)
            parameter->setValueNotifyingHost(value);
    }

    void printGestures()
    {
        const juce::ScopedLock lock(gestures.mutex);
        printLine("GESTURES");
        const auto& parameters = processor.getParameters();
        for (const auto& [index, count] : gestures.begun) {
            auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameters[index]);
            printLine(parameter->paramID.toStdString() + " " + std::to_string(count) + " " +
                      std::to_string(gestures.ended[index]));
        }
        printLine("END");
    }

    static juce::StringArray pathsAfter(const std::string& line, const std::string& command)
    {
        juce::StringArray paths;
        paths.addTokens(juce::String(line.substr(std::min(line.size(), command.size() + 1))), "\t", "");
        paths.removeEmptyStrings();
        return paths;
    }

    void printSettings()
    {
        const auto settings = openSettings();
        const auto& values = settings->getAllProperties();
        for (int i = 0; i < values.size(); ++i)
            printLine("SETTING " + values.getAllKeys()[i].toStdString() + " " +
                      values.getAllValues()[i].toStdString());
        printLine("END");
    }

    void printEntries()
    {
        for (const auto& entry : processor.corpusLoader().getEntries())
            printLine("ENTRY " + entry.path.toStdString());
        printLine("END");
    }

    void answerChooser(const juce::StringArray& paths)
    {
        juce::Array<juce::File> chosen;
        for (const auto& path : paths)
            chosen.add(juce::File(path));
        if (auto result = std::exchange(pendingChooser, nullptr))
            result(chosen);
    }

    void drag(const std::string& command, const juce::StringArray& paths)
    {
        if (!editor->isInterestedInFileDrag(paths))
            return;
        if (command == "enter")
            editor->fileDragEnter(paths, 0, 0);
        else if (command == "exit")
            editor->fileDragExit(paths);
        else
            editor->filesDropped(paths, 0, 0);
    }

    void setRamBudget(std::istringstream& words)
    {
        std::uint64_t bytes = 0;
        if (words >> bytes)
            processor.corpusLoader().ramBudgetBytes.store(bytes);
    }

    void printUndoList()
    {
        for (const auto& description : processor.undoHistory().getUndoDescriptions())
            printLine("UNDO " + description.toStdString());
        printLine("END");
    }

    void printLogTail(std::istringstream& words)
    {
        int count = 20;
        words >> count;
        juce::StringArray lines;
        lines.addLines(logFile().loadFileAsString());
        lines.removeEmptyStrings();
        for (int i = std::max(0, lines.size() - count); i < lines.size(); ++i)
            printLine("LOG " + lines[i].toStdString());
        printLine("END");
    }

    const bool webView;
    // Declared before the processor, whose scanner's walk refers to it.
    ScanHold scanHold;
    QuorinProcessor processor;
    GestureCounter gestures;
    std::unique_ptr<InputFeeder> feeder;
    std::unique_ptr<QuorinEditor> editor;
    std::unique_ptr<quorin_test::ContentWindow> window;
    bool showing = true;
    ChooserResult pendingChooser;
};

// A fresh data folder for the program's life: HOME points at a new temporary folder.
class FreshHome {
public:
    FreshHome()
    {
        char pattern[] = "/tmp/quorin-editor-harness-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            folder = pattern;
        setenv("HOME", folder.c_str(), 1);
    }
    ~FreshHome() { juce::File(folder).deleteRecursively(); }

private:
    std::string folder;
};

} // namespace

int main(int argc, char** argv)
{
    const bool withWebView = argc > 1 && std::string(argv[1]) == "--web-view";
    FreshHome home;
    juce::ScopedJuceInitialiser_GUI framework;
    if (withWebView)
        quorin_test::tolerateXErrors();
    {
        Program program(withWebView);
        quorin_test::StdinCommands commands([&program](const std::string& line) { program.run(line); });
        juce::MessageManager::getInstance()->runDispatchLoop();
    }
    return 0;
}
