/*
 * Checks the processor's saved state. The block is the framework's binary wrapper around an XML
 * tree whose root holds the parameters with their routes, followed by the sample list. A restore
 * brings back parameters, routes, samples and preset name, and clears the undo history. Blocks
 * that cannot be read change nothing, while non-finite values, missing sections and blocks of
 * older or newer formats are each restored as far as they go. Snapshot gathers everything a
 * restore may change, so most tests compare a whole before and after; the last two tests check
 * when a restore builds new engines, during playback and while released.
 */
#include "MessageLoop.h"
#include "ProcessorFixture.h"
#include "WrappedText.h"
#include "params/ModRouting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace {

using quorin_plugin::CorpusLoaderThread;
using quorin_plugin::QuorinProcessor;
using quorin_test::logMessagesStartingWith;
using quorin_test::wrappedText;
using Entry = CorpusLoaderThread::Entry;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
// The shape choice that, as offsetFromLfo1 uses it, holds LFO 1 at +1.
constexpr int kLfoSquare = 3;

// One child of the routing node, as its three attributes; the defaulted comparison lets whole
// route lists be compared.
struct Route {
    int source;
    juce::String target;
    float amount;
    bool operator==(const Route&) const = default;
};

// An entry's path and flags, without its load status, which depends on the files on disk.
struct Sample {
    juce::String path;
    bool muted, soloed, selected;
    bool operator==(const Sample&) const = default;
};

// Everything a restore may change.
struct Snapshot {
    // Raw values, in the order getParameters returns the parameters.
    std::vector<float> values;
    std::vector<Route> routes;
    std::vector<Sample> samples;
    juce::String presetName;
    // A restore clears the undo history, so whether undo is possible is part of what a restore
    // changes.
    bool canUndo;
    bool operator==(const Snapshot&) const = default;
};

// The saved text with one parameter's value attribute replaced.
juce::String withParamValue(const juce::String& text, const juce::String& id, const juce::String& value)
{
    // Only the first match changes, and the text must hold id before value; for example, id="mix"
    // value="1" with "nan" becomes id="mix" value="nan".
    const auto key = "id=\"" + id + "\" value=\"";
    const int start = text.indexOf(key) + key.length();
    // The end is the value's closing quote, so everything from that quote on is kept.
    const int end = text.indexOf(start, "\"");
    return text.substring(0, start) + value + text.substring(end);
}

class ProcessorState : public quorin_test::ProcessorTest {
protected:
    static Snapshot snapshotOf(QuorinProcessor& p)
    {
        Snapshot s{{}, {}, {}, p.presets().currentName, p.undoHistory().canUndo()};
        for (auto* parameter : p.getParameters()) {
            // The cast relies on every parameter being ranged, as the parameters of a value-tree
            // state are.
            const auto& ranged = *static_cast<juce::RangedAudioParameter*>(parameter);
            s.values.push_back(p.parameters().getRawParameterValue(ranged.paramID)->load());
        }
        for (const auto& child : p.parameters().state.getChildWithName(quorin_plugin::tree::modRouting))
            s.routes.push_back({static_cast<int>(child[quorin_plugin::tree::source]),
                                child[quorin_plugin::tree::target].toString(),
                                static_cast<float>(child[quorin_plugin::tree::amount])});
        for (const auto& entry : p.corpusLoader().getEntries())
            s.samples.push_back({entry.path, entry.muted, entry.soloed, entry.selected});
        return s;
    }
    Snapshot snapshot() { return snapshotOf(*processor); }

    void addRoute(int source, const char* target, float amount)
    {
        // Appended with no undo manager, the route adds no undo step.
        processor->parameters()
            .state.getChildWithName(quorin_plugin::tree::modRouting)
            .appendChild(juce::ValueTree(quorin_plugin::tree::route, {{quorin_plugin::tree::source, source},
                                                                      {quorin_plugin::tree::target, target},
                                                                      {quorin_plugin::tree::amount, amount}}),
                         nullptr);
    }

    // Three samples with every mix of flags; none exists, so nothing is loaded.
    void setSamples()
    {
        std::vector<Entry> list(3);
        list[0].path = home.folder().getChildFile("a.wav").getFullPathName();
        list[0].muted = true;
        // This name holds a space, which the saved path attribute must keep.
        list[1].path = home.folder().getChildFile("b c.wav").getFullPathName();
        list[1].soloed = true;
        list[1].selected = true;
        list[2].path = home.folder().getChildFile("d.wav").getFullPathName();
        list[2].selected = true;
        processor->corpusLoader().setEntries(list);
    }

    juce::MemoryBlock state()
    {
        juce::MemoryBlock block;
        processor->getStateInformation(block);
        return block;
    }
    static void restore(QuorinProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    }
    juce::String stateText()
    {
        // The text starts after the 8-byte header of magic and length, and ends at the block's
        // null terminator.
        return juce::String::fromUTF8(static_cast<const char*>(state().getData()) + 8);
    }

    // The modulation offset on a target from LFO 1 held at +1 with depth 1, as the audio thread
    // would compute it from the published routes.
    float offsetFromLfo1(QuorinProcessor& p, int target)
    {
        // All settings are at their defaults except the shape; 64 samples of silence go in as
        // audio, so only the LFO drives the offsets.
        quorin_plugin::ModSystem::LfoSettingsArray lfos{};
        lfos[0].shape = kLfoSquare;
        const std::vector<float> silence(64, 0.0f);
        p.modSystem.process(silence.data(), 64, lfos, {}, {});
        // Index 2 is what a source-0 route to stickiness moves: the first test expects 0.4 there
        // from a route of amount 0.4.
        return p.modSystem.targetOffsets()[static_cast<std::size_t>(target)];
    }
};

TEST_F(ProcessorState, EverythingComesBackInAFreshProcessor)
{
    // Every parameter away from its default.
    for (auto* parameter : processor->getParameters())
        parameter->setValueNotifyingHost(parameter->getDefaultValue() < 0.5f ? 0.87f : 0.13f);
    addRoute(0, "stickiness", 0.4f);
    // An amount that is negative and beyond −1 shows that amounts are saved as they are.
    addRoute(7, "mix", -1.5f);
    processor->presets().currentName = "Night Drive";
    setSamples();
    const auto saved = snapshot();
    const auto block = state();

    // A different data folder, as a host project opened elsewhere.
    processor.reset();
    quorin_test::TempHome elsewhere;
    QuorinProcessor fresh;
    restore(fresh, block);
    auto restored = snapshotOf(fresh);

    // 53 is the processor's parameter count, the same count the block test expects.
    ASSERT_EQ(restored.values.size(), 53u);
    for (std::size_t i = 0; i < saved.values.size(); ++i) {
        const auto& id = static_cast<juce::RangedAudioParameter*>(fresh.getParameters()[(int)i])->paramID;
        // The tolerance grows with the value: 1e-5 for values up to 1, and 0.01 for a value of
        // 1000.
        EXPECT_NEAR(restored.values[i], saved.values[i], 1e-5f * std::max(1.0f, std::abs(saved.values[i])))
            << id;
    }
    EXPECT_EQ(restored.routes, saved.routes);
    EXPECT_EQ(restored.samples, saved.samples);
    EXPECT_EQ(restored.presetName, "Night Drive");
    // A restore leaves nothing to undo and marks the engines for reconfiguring.
    EXPECT_FALSE(restored.canUndo);
    EXPECT_TRUE(fresh.reconfigurePending.load());
    // The restored routes reach the modulation system at once.
    EXPECT_FLOAT_EQ(offsetFromLfo1(fresh, 2), 0.4f);
}

TEST_F(ProcessorState, TheBlockIsTheFrameworksWrapperAroundTheStateTree)
{
    setSamples();
    processor->presets().currentName = "Glitch Quorin";
    const auto block = state();
    const auto* bytes = static_cast<const char*>(block.getData());
    // Four bytes of magic, four of length and the null after the text make 9, so a size above 9
    // means there is some text.
    ASSERT_GT(block.getSize(), 9u);
    EXPECT_EQ(std::memcmp(bytes, "VC2!", 4), 0);
    // The length field counts only the text: the block's size minus those 9 bytes.
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), block.getSize() - 9);

    const auto xml = juce::parseXML(juce::String::fromUTF8(bytes + 8));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "QuorinState");
    EXPECT_EQ(xml->getStringAttribute("version"), "1");
    EXPECT_EQ(xml->getStringAttribute("pluginVersion"), "1.0.1");
    EXPECT_EQ(xml->getStringAttribute("presetName"), "Glitch Quorin");
    ASSERT_EQ(xml->getNumChildElements(), 2);
    const auto* params = xml->getChildElement(0);
    EXPECT_EQ(params->getTagName(), "QuorinParams");
    EXPECT_EQ(params->getNumChildElements(), 54); // 53 parameters and the routes
    EXPECT_NE(params->getChildByName("ModRouting"), nullptr);
    const auto* corpus = xml->getChildElement(1);
    EXPECT_EQ(corpus->getTagName(), "Corpus");
    ASSERT_EQ(corpus->getNumChildElements(), 3);
    // Flags are written as "1" and "0"; entry 1 is soloed but not muted, as setSamples left it.
    EXPECT_EQ(corpus->getChildElement(1)->getStringAttribute("soloed"), "1");
    EXPECT_EQ(corpus->getChildElement(1)->getStringAttribute("muted"), "0");
    EXPECT_EQ(corpus->getChildElement(2)->getStringAttribute("selected"), "1");
}

TEST_F(ProcessorState, BlocksThatCannotBeReadChangeNothing)
{
    // Each case below starts from this valid block: cut to its header, with some bytes
    // overwritten, or as other text in the same wrapper.
    const auto valid = state();
    const auto text = stateText();
    // Seventy nested elements under the parameters, none of them closed.
    juce::String deep = "<QuorinState><QuorinParams>";
    for (int i = 0; i < 70; ++i)
        deep << "<n>";
    const auto withBytes = [&](int offset, const std::string& bytes) {
        juce::MemoryBlock block(valid);
        // copyFrom overwrites bytes of the copy from the given offset on: offset 0 is the magic,
        // and offset 4 is the length.
        block.copyFrom(bytes.data(), offset, bytes.size());
        return block;
    };
    struct Case {
        const char* what;
        juce::MemoryBlock block;
    };
    const Case cases[] = {
        {"too short", juce::MemoryBlock(valid.getData(), 8)},
        {"wrong magic", withBytes(0, "XC2!")},
        {"zero length", withBytes(4, std::string(4, '\0'))},
        {"not XML", wrappedText("just words")},
        {"the bare parameter tree", wrappedText(juce::parseXML(text)->getChildElement(0)->toString())},
        {"too deep", wrappedText(deep)},
    };

    // Every field is moved off its default and an undo step exists, so a rejected block that
    // restored anything or cleared the history would show in the snapshot.
    editParameter("mix", 0.3f);
    addRoute(1, "inLpf", 0.5f);
    setSamples();
    processor->presets().currentName = "Kept";
    ASSERT_TRUE(processor->undoHistory().canUndo());
    // Cleared so that a rejected restore that still asked for new engines is caught.
    processor->reconfigurePending.store(false);
    const auto before = snapshot();
    for (const auto& c : cases) {
        restore(*processor, c.block);
        EXPECT_EQ(snapshot(), before) << c.what;
        EXPECT_FALSE(processor->reconfigurePending.load()) << c.what;
    }
}

TEST_F(ProcessorState, ValuesAndAmountsThatAreNotFiniteTakeDefaultsAndTheOutputStaysFinite)
{
    setParameter("lfo1Shape", static_cast<float>(kLfoSquare));
    addRoute(0, "mix", 0.5f);
    addRoute(0, "stickiness", 0.25f);
    auto text = stateText();
    // Values that are not finite numbers: nan, inf, a number far beyond a float's range, and a
    // word.
    text = withParamValue(text, "mix", "nan");
    text = withParamValue(text, "particles", "inf");
    text = withParamValue(text, "stickiness", "-1e999");
    text = withParamValue(text, "inputGain", "lots");
    // Only the mix route has amount 0.5; the stickiness route keeps its 0.25.
    text = text.replace("amount=\"0.5\"", "amount=\"nan\"");
    // Each of the four is first moved to 0.3 of its range, so the checks below see defaults taken,
    // not old values kept.
    for (const char* id : {"mix", "particles", "stickiness", "inputGain"})
        setParameter(id, processor->parameters().getParameter(id)->convertFrom0to1(0.3f));

    // Prepared before the restore, so the blocks below run with the restored values.
    processor->prepareToPlay(kRate, kBlock);
    restore(*processor, wrappedText(text));

    // The expected numbers are the defaults that each bad value gives way to.
    EXPECT_EQ(processor->parameters().getRawParameterValue("mix")->load(), 1.0f);
    EXPECT_EQ(processor->parameters().getRawParameterValue("particles")->load(), 1000.0f);
    EXPECT_FLOAT_EQ(processor->parameters().getRawParameterValue("stickiness")->load(), 0.95f);
    EXPECT_EQ(processor->parameters().getRawParameterValue("inputGain")->load(), 0.0f);
    // The route with the non-finite amount is dropped, and the other one stays.
    EXPECT_EQ(snapshot().routes, (std::vector<Route>{{0, "stickiness", 0.25f}}));
    EXPECT_EQ(offsetFromLfo1(*processor, 11), 0.0f);

    juce::AudioBuffer<float> buffer(2, kBlock);
    // Forty blocks of a sine, shifted by one sample between the channels, go through the host's
    // call, and every output sample must be finite.
    for (int b = 0; b < 40; ++b) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                buffer.setSample(c, i, 0.4f * std::sin(0.01f * static_cast<float>(b * kBlock + i + c)));
        quorin_test::hostCallback(*processor, buffer);
        ASSERT_TRUE(quorin_test::allFinite(buffer)) << "block " << b;
    }
}

TEST_F(ProcessorState, ASampleListOrRoutesMissingFromTheBlock)
{
    addRoute(0, "mix", 0.5f);
    setSamples();
    const auto text = stateText();
    // The sample list is the last child of the root, so cutting from it and closing the root drops
    // only the list.
    const auto withoutCorpus = text.upToFirstOccurrenceOf("<Corpus>", false, false) + "</QuorinState>";
    const auto routingStart = text.indexOf("<ModRouting>");
    // The end is just past the closing tag, so the whole routing element goes.
    const auto routingEnd = text.indexOf("</ModRouting>") + juce::String("</ModRouting>").length();
    const auto withoutRouting = text.substring(0, routingStart) + text.substring(routingEnd);
    // 15 is the length of "</QuorinParams>".
    const auto withoutParameters = text.substring(0, text.indexOf("<QuorinParams>")) +
                                   text.substring(text.indexOf("</QuorinParams>") + 15);
    ASSERT_TRUE(withoutRouting.contains("<QuorinParams>") && !withoutRouting.contains("Route"));

    // No sample list: the list stays as it is.
    processor->corpusLoader().setEntries({});
    // The list was emptied first, so a restore that filled it would show; the one route still
    // comes from the block.
    restore(*processor, wrappedText(withoutCorpus));
    EXPECT_TRUE(snapshot().samples.empty());
    EXPECT_EQ(snapshot().routes.size(), 1u);

    // An empty sample list empties it.
    setSamples();
    // An empty Corpus element does empty the list.
    restore(*processor, wrappedText(withoutCorpus.replace("</QuorinState>", "<Corpus/></QuorinState>")));
    EXPECT_TRUE(snapshot().samples.empty());

    // No routes: an empty "ModRouting" child and none reaching the modulation system.
    restore(*processor, wrappedText(withoutRouting));
    // A restore without routes still leaves a routing node for later routes to be appended to.
    EXPECT_TRUE(processor->parameters().state.getChildWithName(quorin_plugin::tree::modRouting).isValid());
    EXPECT_TRUE(snapshot().routes.empty());
    EXPECT_EQ(offsetFromLfo1(*processor, 11), 0.0f);
    // This block still holds the sample list, so the three samples come back.
    EXPECT_EQ(snapshot().samples.size(), 3u);

    // No parameters: they and the routes stay, the rest is restored and undo is gone all the same.
    editParameter("mix", 0.2f);
    addRoute(3, "inHpf", 0.1f);
    processor->presets().currentName = "Other";
    processor->corpusLoader().setEntries({});
    ASSERT_TRUE(processor->undoHistory().canUndo());
    restore(*processor, wrappedText(withoutParameters));
    EXPECT_FLOAT_EQ(processor->parameters().getRawParameterValue("mix")->load(), 0.2f);
    EXPECT_EQ(snapshot().routes.size(), 1u);
    // The preset name is the block's, not "Other".
    EXPECT_EQ(processor->presets().currentName, "Default");
    EXPECT_EQ(snapshot().samples.size(), 3u);
    EXPECT_FALSE(processor->undoHistory().canUndo());
}

TEST_F(ProcessorState, BlocksOfOlderAndNewerVersionsRestoreWhatTheyHold)
{
    // An older project: no versions, no routes, only the parameters it knew.
    const auto older = wrappedText(R"(<QuorinState presetName="Old">
        <QuorinParams><PARAM id="mix" value="0.4"/><PARAM id="polyphony" value="9"/></QuorinParams>
        <Corpus><File path="/old/a.wav" muted="1"/></Corpus></QuorinState>)");
    // A newer one: higher versions, attributes and elements this version does not know, a
    // parameter it does not have and a route from a source it does not have.
    const auto newer =
        wrappedText(R"(<QuorinState version="7" pluginVersion="9.2.0" presetName="New" colour="red">
        <Scenes><Scene index="1"/></Scenes>
        <QuorinParams futureFlag="1">
          <PARAM id="futureKnob" value="3"/>
          <PARAM id="mix" value="0.6" automation="2"/>
          <ModRouting><Route source="12" target="mix" amount="0.5"/>
            <Route source="0" target="stickiness" amount="0.3" curve="s"/></ModRouting>
        </QuorinParams>
        <Corpus><File path="/new/b.wav" soloed="1" colour="blue"/><Group name="x"/></Corpus>
        <Extra/></QuorinState>)");
    struct Case {
        const char* what;
        juce::MemoryBlock block;
        float mix, polyphony;
        std::vector<Route> routes;
        std::vector<Sample> samples;
        juce::String presetName;
        float stickinessOffset;
    };
    // The newer block keeps both routes, even the one from source 12, while its polyphony, which
    // the block does not name, takes its default of 5.
    const Case cases[] = {
        {"older", older, 0.4f, 9.0f, {}, {{"/old/a.wav", true, false, false}}, "Old", 0.0f},
        {"newer",
         newer,
         0.6f,
         5.0f,
         {{12, "mix", 0.5f}, {0, "stickiness", 0.3f}},
         {{"/new/b.wav", false, true, false}},
         "New",
         0.3f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every parameter is moved off its default, and an extra route and samples are added and
        // flushed to the tree, so each case must overwrite all of them.
        for (auto* parameter : processor->getParameters())
            parameter->setValueNotifyingHost(parameter->getDefaultValue() < 0.5f ? 0.87f : 0.13f);
        addRoute(1, "inLpf", 0.5f);
        setSamples();
        processor->parameters().copyState();

        restore(*processor, c.block);

        const auto restored = snapshot();
        EXPECT_FLOAT_EQ(processor->parameters().getRawParameterValue("mix")->load(), c.mix);
        EXPECT_FLOAT_EQ(processor->parameters().getRawParameterValue("polyphony")->load(), c.polyphony);
        // Parameters the block does not name take their defaults, as the framework restores them.
        for (const char* id : {"stickiness", "inLpf", "lfo1Shape", "internalBlock"}) {
            const auto* parameter = processor->parameters().getParameter(id);
            EXPECT_FLOAT_EQ(parameter->getValue(), parameter->getDefaultValue()) << id;
        }
        EXPECT_EQ(restored.routes, c.routes);
        EXPECT_EQ(restored.samples, c.samples);
        EXPECT_EQ(restored.presetName, c.presetName);
        EXPECT_FALSE(restored.canUndo);
        EXPECT_FLOAT_EQ(offsetFromLfo1(*processor, 2), c.stickinessOffset);
        // Target 11 gets no offset in either case, even though the newer block routes source 12 to
        // mix.
        EXPECT_EQ(offsetFromLfo1(*processor, 11), 0.0f);

        // Saved again, the block is this version's own and reads back the same.
        const auto againText = stateText();
        // None of the unknown attributes or elements is written back.
        for (const char* unknown : {"futureKnob", "automation", "futureFlag", "curve", "colour", "Scenes"})
            EXPECT_FALSE(againText.contains(unknown)) << unknown;
        const auto again = juce::parseXML(againText);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->getStringAttribute("version"), "1");
        EXPECT_EQ(again->getStringAttribute("pluginVersion"), "1.0.1");
        // A second round trip changes nothing.
        restore(*processor, state());
        EXPECT_EQ(snapshot(), restored);
    }
}

TEST_F(ProcessorState, ANewerFormatIsLoggedAndParametersTheStateLacksTakeTheirDefaults)
{
    const auto plain = [this](const juce::String& id) {
        return processor->parameters().getRawParameterValue(id)->load();
    };
    std::map<juce::String, float> saved, defaults;
    for (auto* parameter : processor->getParameters()) {
        const auto& ranged = *static_cast<juce::RangedAudioParameter*>(parameter);
        // Each parameter is set to half its range; saved keeps that plain value, and defaults
        // keeps the plain form of the default.
        parameter->setValueNotifyingHost(0.5f);
        saved[ranged.paramID] = plain(ranged.paramID);
        defaults[ranged.paramID] = ranged.convertFrom0to1(ranged.getDefaultValue());
    }
    addRoute(0, "stickiness", 0.25f);
    auto text = stateText();
    // Every second parameter left out of the block.
    juce::StringArray dropped, kept;
    // Parameters at even indices are dropped and those at odd indices are kept: the first goes,
    // the second stays, and so on.
    for (int i = 0; i < processor->getParameters().size(); ++i) {
        const auto& id = static_cast<juce::RangedAudioParameter*>(processor->getParameters()[i])->paramID;
        (i % 2 == 0 ? dropped : kept).add(id);
        if (i % 2 == 0) {
            const int start = text.indexOf("<PARAM id=\"" + id + "\"");
            // The cut runs from the element's start through the next "/>", the end of that
            // self-closing PARAM.
            text = text.substring(0, start) + text.substring(text.indexOf(start, "/>") + 2);
        }
    }
    const auto newer = text.replace("<QuorinState version=\"1\"", "<QuorinState version=\"99\"");
    // The assertion shows that the root began with version="1", so the replacement took place.
    ASSERT_NE(newer, text);

    struct Case {
        const char* what;
        juce::String text;
        bool logged;
    };
    for (const auto& c : {Case{"this format", text, false}, Case{"version 99", newer, true}}) {
        SCOPED_TRACE(c.what);
        // Each parameter is pushed to the end of its range away from its default, so values left
        // over from before cannot pass either check.
        for (auto* parameter : processor->getParameters())
            parameter->setValueNotifyingHost(parameter->getDefaultValue() < 0.5f ? 1.0f : 0.0f);
        // The log keeps lines from earlier restores, so only the lines this restore adds are
        // counted.
        const auto linesBefore = logMessagesStartingWith("state has format version").size();

        restore(*processor, wrappedText(c.text));

        for (const auto& id : dropped)
            EXPECT_EQ(plain(id), defaults[id]) << id;
        for (const auto& id : kept)
            EXPECT_EQ(plain(id), saved[id]) << id;
        EXPECT_EQ(snapshot().routes, (std::vector<Route>{{0, "stickiness", 0.25f}}));
        const auto lines = logMessagesStartingWith("state has format version");
        // Exactly one new line, and only for the newer format.
        EXPECT_EQ(lines.size(), linesBefore + (c.logged ? 1 : 0));
        if (c.logged) {
            EXPECT_EQ(lines[lines.size() - 1],
                      "state has format version 99, newer than this build's 1: restored only what the two "
                      "formats share");
        }
    }
}

TEST_F(ProcessorState, PathsFromElsewhereStayListedAndCountAsMissing)
{
    // A relative path and a Windows-style one, neither of which exists here.
    const auto relative = "samples/kick.wav", windows = "C:\\Samples\\snare.wav";
    restore(*processor,
            wrappedText(juce::String("<QuorinState><Corpus><File path=\"") + relative + "\"/><File path=\"" +
                        windows + "\" muted=\"1\"/></Corpus></QuorinState>"));
    // Both paths stay in the list and are marked Missing instead of being dropped.
    ASSERT_TRUE(quorin_test::pumpMessagesUntil(
        [&] {
            const auto list = processor->corpusLoader().getEntries();
            return list.size() == 2 && list[0].status == quorin::LoadStatus::Missing &&
                   list[1].status == quorin::LoadStatus::Missing;
        },
        10000));
    // Saved again, both paths are written exactly as they were read.
    const auto again = stateText();
    EXPECT_TRUE(again.contains(juce::String("path=\"") + relative + "\""));
    EXPECT_TRUE(again.contains(juce::String("path=\"") + windows + "\""));
}

TEST_F(ProcessorState, RestoringOtherSettingsDuringPlaybackBuildsTheirEnginesOnceAndAtOnce)
{
    processor->prepareToPlay(kRate, kBlock);
    setParameter("internalBlock", 0.0f);
    setParameter("stereoLink", 0.0f);
    const auto block = state();
    setParameter("internalBlock", 1.0f);
    setParameter("stereoLink", 1.0f);
    ASSERT_TRUE(quorin_test::pumpMessagesUntil([&] { return !processor->reconfigurePending.load(); }, 5000));
    // Only one configuration is logged so far, so any later one comes from the restore.
    ASSERT_EQ(logMessagesStartingWith("engines configured: ").size(), 1);

    // The audio thread keeps calling the processor while this thread restores the state and pumps
    // messages.
    quorin_test::PlayingAudioThread audio(*processor, kBlock);
    const int before = audio.blocks.load();
    restore(*processor, block);
    // Built by the restore itself, before the host's next call.
    ASSERT_EQ(logMessagesStartingWith("engines configured: ").size(), 2);
    // The restored Stereo Link off reaches the processor's flag.
    ASSERT_TRUE(quorin_test::pumpMessagesUntil([&] { return !processor->linked.load(); }, 5000));
    quorin_test::pumpMessages(600); // three more timer ticks: nothing more is built
    const int after = audio.blocks.load();
    // Ten more blocks after the wait show that playback went on with the new engines.
    ASSERT_TRUE(quorin_test::pumpMessagesUntil([&] { return audio.blocks.load() > after + 10; }, 5000));
    audio.stop();

    const auto configured = logMessagesStartingWith("engines configured: ");
    EXPECT_EQ(configured.size(), 2);
    // The second configuration is the saved one: internal block size 1024 and the channels
    // unlinked.
    EXPECT_TRUE(configured[1].contains("internal 1024") && configured[1].endsWith(", dual mono"));
    EXPECT_EQ(processor->engineSwap().active().setup.internalBlockSize, 1024);
    EXPECT_GT(after, before);
    EXPECT_TRUE(audio.finite.load());
}

TEST_F(ProcessorState, AStateRestoredWhileReleasedBuildsNothingUntilThePreparation)
{
    processor->prepareToPlay(kRate, kBlock);
    setParameter("stereoLink", 0.0f);
    const auto block = state();
    setParameter("stereoLink", 1.0f);
    ASSERT_TRUE(quorin_test::pumpMessagesUntil([&] { return !processor->reconfigurePending.load(); }, 5000));
    processor->releaseResources();

    // Restored while released, the state starts no engine build.
    restore(*processor, block);
    quorin_test::pumpMessages(500);
    EXPECT_EQ(logMessagesStartingWith("engines configured: ").size(), 1);
    // No worker thread runs while the processor is released.
    EXPECT_FALSE(processor->worker->isThreadRunning());
    // Preparing builds the restored settings, so the second configuration logged is dual mono.
    processor->prepareToPlay(kRate, kBlock);
    EXPECT_TRUE(logMessagesStartingWith("engines configured: ")[1].endsWith(", dual mono"));
}

} // namespace
