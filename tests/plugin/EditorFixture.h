#pragma once

#include "MessageLoop.h"
#include "ProcessorFixture.h"
#include "editor/FileChoosers.h"
#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quorin_plugin {

// Runs the editor's timer ticks and reads its page state, as the framework's timer would.
struct QuorinEditorTestAccess {
    static void tick(QuorinEditor& editor) { editor.timerCallback(); }
    // The timer's period now: 16 ms, or 32 ms once the window is idle.
    static int tickMs(const QuorinEditor& editor) { return editor.getTimerInterval(); }
    static bool pageReady(const QuorinEditor& editor) { return editor.pageReady; }
    static bool corpusDirty(const QuorinEditor& editor) { return editor.corpusDirty; }
    static bool presetsDirty(const QuorinEditor& editor) { return editor.presetsDirty; }
    static const juce::String& errorText(const QuorinEditor& editor) { return editor.errorText; }
    static std::size_t pendingHits(const QuorinEditor& editor) { return editor.pendingHits.size(); }
    // As the page's "gesture" begin does: the host gesture opens and the editor holds it.
    static void holdGesture(QuorinEditor& editor, const juce::String& id)
    {
        editor.processor.parameters().getParameter(id)->beginChangeGesture();
        editor.heldGestures.insert(id);
    }
};

} // namespace quorin_plugin

namespace quorin_test {

// What a page host was asked to do, kept after the editor and its host are gone.
struct PageRecord {
    struct Event {
        juce::String name;
        juce::var object;
    };
    std::vector<std::uint32_t> navigations;
    std::vector<Event> events;
    bool stopped = false;
    juce::String error;
    quorin_plugin::PageHost::UiListener listener;

    // The names of the events sent from index from on.
    std::vector<juce::String> names(std::size_t from = 0) const
    {
        std::vector<juce::String> result;
        for (std::size_t i = from; i < events.size(); ++i)
            result.push_back(events[i].name);
        return result;
    }
    // The objects of the events of one name, in order.
    std::vector<juce::var> objects(const juce::String& name) const
    {
        std::vector<juce::var> result;
        for (const auto& event : events)
            if (event.name == name)
                result.push_back(event.object);
        return result;
    }
};

class FakePageHost final : public quorin_plugin::PageHost {
public:
    FakePageHost(std::shared_ptr<PageRecord> record, std::function<std::uint32_t()> clock)
        : record(std::move(record)), clock(std::move(clock))
    {
    }
    juce::String startError() const override { return record->error; }
    juce::Component* view() override { return &component; }
    void navigateToRoot() override { record->navigations.push_back(clock()); }
    void emitEvent(const juce::String& name, const juce::var& object) override
    {
        record->events.push_back({name, object});
    }
    void stop() override { record->stopped = true; }

private:
    std::shared_ptr<PageRecord> record;
    std::function<std::uint32_t()> clock;
    juce::Component component;
};

// Counts the host gestures begun and ended on each parameter.
class GestureCounter final : public juce::AudioProcessorParameter::Listener {
public:
    explicit GestureCounter(juce::AudioProcessor& processor) : parameters(processor.getParameters())
    {
        for (auto* parameter : parameters)
            parameter->addListener(this);
    }
    ~GestureCounter() override
    {
        for (auto* parameter : parameters)
            parameter->removeListener(this);
    }
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int index, bool starting) override
    {
        auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameters[index]);
        (starting ? begun : ended)[parameter->paramID]++;
    }

    std::map<juce::String, int> begun, ended;

private:
    juce::Array<juce::AudioProcessorParameter*> parameters;
};

// A sample list of these paths, nothing loaded.
inline std::vector<quorin_plugin::CorpusLoaderThread::Entry> entriesOf(const juce::StringArray& paths)
{
    std::vector<quorin_plugin::CorpusLoaderThread::Entry> list(static_cast<std::size_t>(paths.size()));
    for (int i = 0; i < paths.size(); ++i)
        list[static_cast<std::size_t>(i)].path = paths[i];
    return list;
}

// The paths of the sample list, in order.
inline juce::StringArray listedPaths(const quorin_plugin::CorpusLoaderThread& loader)
{
    juce::StringArray paths;
    for (const auto& entry : loader.getEntries())
        paths.add(entry.path);
    return paths;
}

// The choosers the editor asked for, each answered later by the test.
struct ChooserRecord {
    std::vector<quorin_plugin::ChooserRequest> requests;
    quorin_plugin::ChooserResult pending;

    // Closes the last dialog with the files chosen (none: cancelled).
    void answer(const juce::Array<juce::File>& chosen)
    {
        ASSERT_TRUE(pending);
        auto result = std::move(pending);
        pending = nullptr;
        result(chosen);
    }
};

// An editor over the processor with a page host, clock and choosers of the test's own, and the
// machine-wide factory folder in the temporary home.
class EditorTest : public ProcessorTest {
protected:
    std::unique_ptr<quorin_plugin::QuorinEditor> openEditor()
    {
        using namespace quorin_plugin;
        QuorinEditor::Environment environment{
            [this](PageResourceProvider, PageHost::UiListener listener) -> std::unique_ptr<PageHost> {
                page->listener = std::move(listener);
                return std::make_unique<FakePageHost>(page, [this] { return now; });
            },
            [this](const juce::Component&) { return showing; }, [this] { return now; },
            [this](const ChooserRequest& request, ChooserResult result) -> std::unique_ptr<OpenDialog> {
                choosers.requests.push_back(request);
                choosers.pending = std::move(result);
                return nullptr;
            },
            machineFactory};
        return std::make_unique<QuorinEditor>(*processor, environment);
    }

    // Runs the timer for the given time, one tick per period of the timer as it is set then.
    void runFor(quorin_plugin::QuorinEditor& editor, std::uint32_t milliseconds)
    {
        using Access = quorin_plugin::QuorinEditorTestAccess;
        for (std::uint32_t t = 0; t < milliseconds;) {
            const auto period = static_cast<std::uint32_t>(Access::tickMs(editor));
            t += period;
            now += period;
            Access::tick(editor);
        }
    }

    // Delivers the results of the sample scans asked for so far (they run on the scanner's thread).
    void awaitScans()
    {
        ASSERT_TRUE(
            quorin_test::pumpMessagesUntil([this] { return !processor->sampleScanner.busy(); }, 10000));
    }

    // Sends the page's "ui" message of type with the given fields.
    void say(const char* type, std::initializer_list<std::pair<const char*, juce::var>> fields = {})
    {
        auto* object = new juce::DynamicObject();
        object->setProperty("type", type);
        object->setProperty("v", 1);
        for (const auto& [key, value] : fields)
            object->setProperty(key, value);
        page->listener(juce::var(object));
    }

    // Starts near the wrap of the 32-bit counter, so every comparison must take unsigned differences.
    std::uint32_t now = 0xffffffffu - 5000;
    bool showing = true;
    std::shared_ptr<PageRecord> page = std::make_shared<PageRecord>();
    ChooserRecord choosers;
    juce::File machineFactory = home.folder().getChildFile("machine").getChildFile("Factory Corpus");
};

} // namespace quorin_test
