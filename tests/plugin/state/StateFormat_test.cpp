/*
 * Round-trips plugin state through writeStateBlob and readStateBlob and checks what the reader
 * refuses or repairs. Blobs are built either by the writer or by hand: XML text is packed into the
 * framework's binary wrapper with wrap or wrappedText and read back through read. The first test
 * also checks the wrapper's bytes directly. Later tests cover refused blobs, Windows-1252
 * fallback, the size cap, dropping non-finite numbers, and optional parts.
 */
#include "ParameterHost.h"
#include "WrappedText.h"
#include "params/ModRouting.h"
#include "state/StateFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using quorin_plugin::readStateBlob;
using quorin_plugin::SavedSample;
using quorin_plugin::writeStateBlob;
using quorin_test::ParameterHost;
using quorin_test::wrappedText;

// Name of the parameter element inside the state root; read hands it to readStateBlob, and the
// written blob's first child is checked for this tag.
const juce::Identifier kParams{"QuorinParams"};

// Parses the XML text and packs it in the framework's binary wrapper, the form writeStateBlob
// produces; callers must pass well-formed XML because the parse result is dereferenced.
juce::MemoryBlock wrap(const juce::String& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(xml), block);
    return block;
}

// A state blob around one parameter element and a sample list, both given as XML text.
juce::MemoryBlock stateWith(const juce::String& params, const juce::String& corpus = "<Corpus/>")
{
    return wrap("<QuorinState version=\"1\" pluginVersion=\"1.0.1\" presetName=\"P\">" + params + corpus +
                "</QuorinState>");
}

// Reads a blob by its data pointer and byte count, as a host hands state over.
std::optional<quorin_plugin::SavedState> read(const juce::MemoryBlock& block)
{
    return readStateBlob(block.getData(), static_cast<int>(block.getSize()), kParams);
}

TEST(StateFormat, WritesTheWrappedTreeAndReadsItBack)
{
    // Every parameter gets a set value so the round trip has values to compare.
    ParameterHost host;
    for (auto* parameter : host.getParameters())
        parameter->setValueNotifyingHost(0.3f);
    // Routes live in a child of the parameter tree and travel inside the parameter element; the
    // second has source 7 and an amount of -1.5, which must come back unchanged.
    auto routing = host.state.state.getOrCreateChildWithName(quorin_plugin::tree::modRouting, nullptr);
    routing.appendChild(juce::ValueTree("Route", {{"source", 0}, {"target", "stickiness"}, {"amount", 0.4}}),
                        nullptr);
    routing.appendChild(juce::ValueTree("Route", {{"source", 7}, {"target", "mix"}, {"amount", -1.5}}),
                        nullptr);
    const auto parameters = host.state.copyState();
    // Paths with a space and a non-ASCII character test escaping and encoding; each sample has a
    // different flag combination.
    const std::vector<SavedSample> samples{{"/sounds/a.wav", true, false, false},
                                           {"/sounds/b c.wav", false, true, true},
                                           {"/ü/d.wav", false, false, true}};

    juce::MemoryBlock block;
    // Stale bytes in the target: the header checks at offset 0 only pass if writeStateBlob
    // replaces the content instead of appending.
    block.append("old", 3);
    writeStateBlob(block, parameters, "Night & Day", samples);

    // The framework's wrapper: "VC2!", the text length, the text and a zero byte.
    const auto* bytes = static_cast<const char*>(block.getData());
    ASSERT_GT(block.getSize(), 9u);
    EXPECT_EQ(std::memcmp(bytes, "VC2!", 4), 0);
    // The length counts only the text; 4 magic bytes, 4 length bytes and the closing zero make up
    // the 9 extra bytes.
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), block.getSize() - 9);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);
    // Text starts after the 8-byte header and ends at the zero byte, so it can be read as a C
    // string.
    const auto xml = juce::parseXML(juce::String::fromUTF8(bytes + 8));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "QuorinState");
    EXPECT_EQ(xml->getIntAttribute("version"), 1);
    EXPECT_EQ(xml->getStringAttribute("pluginVersion"), "1.0.1");
    // Exactly two children: the parameter element first, then the sample list.
    ASSERT_EQ(xml->getNumChildElements(), 2);
    EXPECT_EQ(xml->getChildElement(0)->getTagName(), "QuorinParams");
    EXPECT_EQ(xml->getChildElement(1)->getTagName(), "Corpus");

    const auto state = read(block);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->presetName, "Night & Day");
    ASSERT_TRUE(state->samples.has_value());
    EXPECT_EQ(*state->samples, samples);
    ASSERT_TRUE(state->parameters.isValid());
    // The restored tree is detached from the document it was read from.
    EXPECT_FALSE(state->parameters.getParent().isValid());
    ASSERT_EQ(state->parameters.getNumChildren(), parameters.getNumChildren());
    for (int i = 0; i < parameters.getNumChildren(); ++i) {
        const auto written = parameters.getChild(i), restored = state->parameters.getChild(i);
        EXPECT_EQ(restored.getType(), written.getType());
        // Only PARAM children carry id and value; other children such as the routing are compared
        // by type alone.
        if (written.hasType("PARAM")) {
            EXPECT_EQ(restored["id"].toString(), written["id"].toString());
            EXPECT_FLOAT_EQ(static_cast<float>(restored["value"]), static_cast<float>(written["value"]));
        }
    }
    auto restoredParameters = state->parameters;
    // readRouting takes a non-const tree, hence the copy.
    const auto restoredRoutes = quorin_plugin::readRouting(restoredParameters);
    ASSERT_EQ(restoredRoutes.size(), 2u);
    EXPECT_EQ(restoredRoutes[1].source, 7);
    EXPECT_EQ(restoredRoutes[1].target, 11);
    EXPECT_FLOAT_EQ(restoredRoutes[1].amount, -1.5f);
}

TEST(StateFormat, RefusesBlobsThatAreNotAStateOrNotSafeToRead)
{
    const auto valid = stateWith("<QuorinParams/>");
    // Returns a copy with bytes overwritten at offset, so the valid blob stays intact for the next
    // case.
    const auto withBytes = [](juce::MemoryBlock block, int offset, const std::string& bytes) {
        block.copyFrom(bytes.data(), offset, bytes.size());
        return block;
    };
    // 65 nested elements inside the parameter element, deeper than the reader accepts; the second
    // loop counts down so tags close in reverse order.
    juce::String deep;
    for (int i = 0; i < 65; ++i)
        deep << "<n" << i << ">";
    for (int i = 65; --i >= 0;)
        deep << "</n" << i << ">";

    struct Case {
        const char* what;
        juce::MemoryBlock blob;
    };
    // Each case breaks one thing: the header (missing text, wrong magic, a zero or all-ones
    // length), the XML itself, the root tag, the nesting depth, or markup the prescan refuses.
    const Case cases[] = {
        {"empty", {}},
        {"only a header", juce::MemoryBlock(valid.getData(), 8)},
        {"wrong magic", withBytes(valid, 0, "VC3!")},
        {"zero length", withBytes(valid, 4, std::string(4, '\0'))},
        {"negative length", withBytes(valid, 4, "\xff\xff\xff\xff")},
        {"not XML", wrappedText("not xml at all")},
        {"the bare parameter tree", wrap("<QuorinParams><PARAM id=\"mix\" value=\"0.5\"/></QuorinParams>")},
        {"too deep", stateWith("<QuorinParams>" + deep + "</QuorinParams>")},
        {"an instruction inside an element",
         wrappedText("<QuorinState><QuorinParams><?p?>text</QuorinParams></QuorinState>")},
        {"a document type",
         wrappedText("<!DOCTYPE QuorinState [<!ENTITY e \"x\">]><QuorinState presetName=\"&e;\"/>")},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(read(c.blob).has_value()) << c.what;
    // The unchanged blob and a bare root are accepted, so each refusal above comes from what its
    // case changed.
    EXPECT_TRUE(read(valid).has_value());
    EXPECT_TRUE(read(wrappedText("<QuorinState/>")).has_value());
}

TEST(StateFormat, TextThatIsNotUtf8IsReadAsWindows1252)
{
    // The two high bytes are not valid UTF-8; the expected name holds each as one character,
    // encoded as two UTF-8 bytes.
    const auto state = read(wrappedText(juce::String::fromUTF8("<QuorinState presetName=\"a\xff\xfe\"/>")));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->presetName, juce::String(juce::CharPointer_UTF8("a\xc3\xbf\xc3\xbe")));
}

TEST(StateFormat, RefusesTextOverTheSizeLimitUnread)
{
    // Zero pages cost nothing until touched; only the header is.
    juce::MemoryBlock huge(static_cast<std::size_t>(quorin_plugin::kMaxStateXmlBytes) + 9, true);
    huge.copyFrom("VC2!", 0, 4);
    // Claims one byte more than kMaxStateXmlBytes, so the read must refuse on the length field
    // alone.
    const auto length = static_cast<juce::uint32>(quorin_plugin::kMaxStateXmlBytes) + 1;
    huge.copyFrom(&length, 4, 4);
    EXPECT_FALSE(read(huge).has_value());
}

TEST(StateFormat, ValuesAndRoutesThatAreNotFiniteNumbersAreDropped)
{
    // nan, inf, -1e999 (overflows to infinity), 1e40 (beyond float range), a word and an empty
    // string each lose their value; 0e99999999999 is zero whatever the exponent and is kept.
    const auto state = read(stateWith(R"(<QuorinParams>
        <PARAM id="mix" value="0.25"/>
        <PARAM id="polyphony" value="nan"/>
        <PARAM id="particles" value="inf"/>
        <PARAM id="stickiness" value="-1e999"/>
        <PARAM id="inHpf" value="1e40"/>
        <PARAM id="inLpf" value="lots"/>
        <PARAM id="variation" value=""/>
        <PARAM id="ampWeight" value="0e99999999999"/>
        <ModRouting>
          <Route source="0" target="mix" amount="nan"/>
          <Route source="1" target="mix" amount="inf"/>
          <Route source="first" target="mix" amount="0.5"/>
          <Route source="1e99999999999" target="mix" amount="0.5"/>
          <Route source="3.7" target="inLpf" amount="-0.5"/>
          <Route target="stickiness"/>
        </ModRouting>
      </QuorinParams>)"));
    ASSERT_TRUE(state.has_value());
    const auto param = [&](const char* id) { return state->parameters.getChildWithProperty("id", id); };
    // A kept value is stored as a double, not as the attribute's text.
    EXPECT_TRUE(param("mix")["value"].isDouble());
    EXPECT_DOUBLE_EQ(static_cast<double>(param("mix")["value"]), 0.25);
    EXPECT_DOUBLE_EQ(static_cast<double>(param("ampWeight")["value"]), 0.0);
    for (const char* id : {"polyphony", "particles", "stickiness", "inHpf", "inLpf", "variation"})
        EXPECT_FALSE(param(id).hasProperty("value")) << id;

    const auto routing = state->parameters.getChildWithName("ModRouting");
    // Of six routes two remain: the nan and inf amounts, the word source and the overflowing
    // source are dropped; source 3.7 is kept truncated to 3, and the route with neither source nor
    // amount keeps its target.
    ASSERT_EQ(routing.getNumChildren(), 2);
    EXPECT_TRUE(routing.getChild(0)["source"].isInt());
    EXPECT_EQ(static_cast<int>(routing.getChild(0)["source"]), 3);
    EXPECT_DOUBLE_EQ(static_cast<double>(routing.getChild(0)["amount"]), -0.5);
    EXPECT_EQ(routing.getChild(1)["target"].toString(), "stickiness");
    EXPECT_FALSE(routing.getChild(1).hasProperty("amount"));
}

TEST(StateFormat, SampleListAndPresetNameAreOptional)
{
    // Without a Corpus element there is no sample list at all, unlike an empty one, and a missing
    // presetName becomes Default.
    const auto withoutCorpus = read(wrap("<QuorinState><QuorinParams/></QuorinState>"));
    ASSERT_TRUE(withoutCorpus.has_value());
    EXPECT_FALSE(withoutCorpus->samples.has_value());
    EXPECT_EQ(withoutCorpus->presetName, "Default");

    // An empty presetName is kept as given, and a missing parameter element leaves an invalid tree
    // instead of failing the read.
    const auto withoutParameters = read(wrap("<QuorinState presetName=\"\"><Corpus/></QuorinState>"));
    ASSERT_TRUE(withoutParameters.has_value());
    EXPECT_FALSE(withoutParameters->parameters.isValid());
    EXPECT_EQ(withoutParameters->presetName, "");
    ASSERT_TRUE(withoutParameters->samples.has_value());
    EXPECT_TRUE(withoutParameters->samples->empty());

    // Flags accept true, yes and nonzero integers, -2147483648 included, while the overflowing
    // number reads as false; a File without a path or with an empty one, and any other tag, is
    // skipped; a relative path is kept.
    const auto mixed = read(stateWith("<QuorinParams/>", R"(<Corpus>
        <File path="/a.wav" muted="true" soloed="yes" selected="2"/>
        <File muted="1"/>
        <File path="" soloed="1"/>
        <Other path="/other.wav"/>
        <File path="/b.wav" muted="-2147483648" soloed="no" selected="0"/>
        <File path="/c.wav" muted="1e99999999999"/>
        <File path="relative/d.wav"/>
      </Corpus>)"));
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ(*mixed->samples, (std::vector<SavedSample>{{"/a.wav", true, true, true},
                                                         {"/b.wav", true, false, false},
                                                         {"/c.wav", false, false, false},
                                                         {"relative/d.wav", false, false, false}}));
}

} // namespace
