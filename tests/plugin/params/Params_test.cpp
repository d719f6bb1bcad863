/*
 * Checks the parameter layout the host sees against an independently built table. There are 53
 * parameters in fixed order: the eighteen face parameters, then four per LFO and three per
 * follower, each with its kind, name, label, version hint and default. Expected normalised
 * defaults come from logPos and skewPos, not from the plugin's ranges. Later tests cover stepped
 * whole numbers, choices, modulator ids, logarithmic mapping and snapping, clamping of
 * out-of-range and non-finite input, and display texts.
 */
#include "ParameterHost.h"
#include "params/Params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using quorin_plugin::envParamId;
using quorin_plugin::lfoParamId;
using quorin_test::ParameterHost;

enum class Kind { integer, continuous, toggle, choice };

// Classifies a parameter by its concrete framework type. Any other type throws, which fails the
// calling test.
Kind kindOf(juce::AudioProcessorParameter* p)
{
    if (dynamic_cast<juce::AudioParameterInt*>(p) != nullptr)
        return Kind::integer;
    if (dynamic_cast<juce::AudioParameterBool*>(p) != nullptr)
        return Kind::toggle;
    if (dynamic_cast<juce::AudioParameterChoice*>(p) != nullptr)
        return Kind::choice;
    if (dynamic_cast<juce::AudioParameterFloat*>(p) != nullptr)
        return Kind::continuous;
    throw std::runtime_error("unexpected parameter kind");
}

// defaultValue is in the parameter's own units, and defaultNormalised is its 0 to 1 position.
struct Expected {
    std::string id;
    std::string name;
    Kind kind;
    std::string label;
    float defaultValue;
    double defaultNormalised;
};

// Normalised position of x on a logarithmic range and on a skewed linear one, computed independently.
double logPos(double x, double lo, double hi)
{
    // Example: logPos(1000, 10, 10000) = ln 100 / ln 1000 = 2/3.
    return std::log(x / lo) / std::log(hi / lo);
}
double skewPos(double x, double lo, double hi, double skew)
{
    // Example: skewPos(10, 0, 100, 0.4) = 0.1^0.4 ≈ 0.398.
    return std::pow((x - lo) / (hi - lo), skew);
}

std::vector<Expected> expectedLayout()
{
    // Whole-number defaults normalise over their span: polyphony's 5 sits at 4/15 and variation's
    // 3 at 3/32. ampWeight's 0.5 is 0.5/0.99, internalBlock's second of three choices is 0.5, and
    // both gains' 0 dB is the middle.
    std::vector<Expected> e{
        {"polyphony", "Polyphony", Kind::integer, "", 5, 4.0 / 15.0},
        {"particles", "Particles", Kind::continuous, "", 1000, logPos(1000, 10, 10000)},
        {"stickiness", "Stickiness", Kind::continuous, "", 0.95f, skewPos(0.95, 0, 0.999, 3)},
        {"spectWeight", "Spectral Weight", Kind::continuous, "", 10, skewPos(10, 0, 100, 0.4)},
        {"ampWeight", "Amp Weight", Kind::continuous, "", 0.5f, 0.5 / 0.99},
        {"variation", "Variation", Kind::integer, "", 3, 3.0 / 32.0},
        {"oneShot", "One-Shot Mode", Kind::toggle, "", 0, 0},
        {"useMel", "Use Mel", Kind::toggle, "", 1, 1},
        {"stereoLink", "Stereo Link", Kind::toggle, "", 1, 1},
        {"internalBlock", "Internal Block Size", Kind::choice, "", 1, 0.5},
        {"inputGain", "Input Gain", Kind::continuous, "dB", 0, 0.5},
        {"outputGain", "Output Gain", Kind::continuous, "dB", 0, 0.5},
        {"mix", "Mix", Kind::continuous, "", 1, 1},
        {"inHpf", "Input HPF", Kind::continuous, "Hz", 20, 0},
        {"inLpf", "Input LPF", Kind::continuous, "Hz", 8000, 1},
        {"inDecay", "Input Decay", Kind::continuous, "", 0, 0},
        {"autoThrottle", "Auto-throttle Particles", Kind::toggle, "", 1, 1},
        {"bypass", "Bypass", Kind::toggle, "", 0, 0},
    };
    // Modulator entries follow the face block, numbered from 1. Each LFO has Rate, Shape, Sync and
    // Depth, and each follower has Attack, Release and Depth.
    for (int n = 1; n <= 5; ++n) {
        const std::string lfo = "lfo" + std::to_string(n), name = "LFO " + std::to_string(n) + " ";
        e.push_back({lfo + "Rate", name + "Rate", Kind::continuous, "Hz", 1, logPos(1, 0.01, 20)});
        e.push_back({lfo + "Shape", name + "Shape", Kind::choice, "", 0, 0});
        e.push_back({lfo + "Sync", name + "Sync", Kind::toggle, "", 0, 0});
        e.push_back({lfo + "Depth", name + "Depth", Kind::continuous, "", 1, 1});
    }
    for (int n = 1; n <= 5; ++n) {
        const std::string env = "env" + std::to_string(n), name = "ENV " + std::to_string(n) + " ";
        e.push_back({env + "Attack", name + "Attack", Kind::continuous, "ms", 10, logPos(10, 1, 500)});
        e.push_back({env + "Release", name + "Release", Kind::continuous, "ms", 200, logPos(200, 5, 2000)});
        e.push_back({env + "Depth", name + "Depth", Kind::continuous, "", 1, 1});
    }
    return e;
}

TEST(ParameterLayout, HostSeesEveryParameterInOrderWithItsKindNameLabelAndDefault)
{
    ParameterHost host;
    const auto& params = host.getParameters();
    const auto expected = expectedLayout();
    // 18 face entries + 5 × 4 LFO entries + 5 × 3 follower entries = 53.
    ASSERT_EQ(params.size(), 53);
    ASSERT_EQ(expected.size(), 53u);

    for (int i = 0; i < params.size(); ++i) {
        SCOPED_TRACE(expected[(size_t)i].id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(p, nullptr);
        const auto& e = expected[(size_t)i];
        EXPECT_EQ(p->getParameterID().toStdString(), e.id);
        EXPECT_EQ(p->getName(100).toStdString(), e.name);
        EXPECT_EQ(kindOf(p), e.kind);
        EXPECT_EQ(p->getLabel().toStdString(), e.label);
        EXPECT_EQ(p->getVersionHint(), 1);
        EXPECT_NEAR(p->getDefaultValue(), e.defaultNormalised, 1e-5);
        // Converting the normalised default back must give the default in the parameter's own
        // units.
        EXPECT_NEAR(p->convertFrom0to1(p->getDefaultValue()), e.defaultValue, 1e-4);
        EXPECT_NEAR(p->getValue(), e.defaultNormalised, 1e-5);
    }
    // Index 18 is the first entry past the face block, and env5Depth at index 52 is the last.
    EXPECT_EQ(params[18]->getName(100), "LFO 1 Rate");
    EXPECT_EQ(host.parameter("env5Depth").getParameterIndex(), 52);
}

TEST(ParameterLayout, WholeNumberParametersAreSteppedWithTheirRangesAndTextsKept)
{
    struct Case {
        const char* id;
        int steps;
        float value;
        const char* text;
    };
    ParameterHost host;
    // getNumSteps counts the whole values: 16 for polyphony and 33 for variation, whose top value
    // 32 is set here.
    for (const Case c : {Case{"polyphony", 16, 7.0f, "7"}, Case{"variation", 33, 32.0f, "32"}}) {
        SCOPED_TRACE(c.id);
        auto& parameter = dynamic_cast<juce::AudioParameterInt&>(host.parameter(c.id));
        EXPECT_TRUE(parameter.isDiscrete());
        EXPECT_EQ(static_cast<juce::AudioProcessorParameter&>(parameter).getNumSteps(), c.steps);
        parameter.setValueNotifyingHost(parameter.convertTo0to1(c.value));
        EXPECT_EQ(parameter.get(), static_cast<int>(c.value));
        EXPECT_EQ(parameter.getCurrentValueAsText(), c.text);
    }
}

TEST(ParameterLayout, ChoicesCarryTheirTextsAndNormaliseByIndex)
{
    ParameterHost host;
    auto& block = dynamic_cast<juce::AudioParameterChoice&>(host.parameter("internalBlock"));
    EXPECT_EQ(block.choices, juce::StringArray({"1024", "2048", "4096"}));
    // Index 2 of three choices normalises to 1. Likewise S&H, index 4 of five, lands on 1.
    block = 2;
    EXPECT_FLOAT_EQ(host.parameter("internalBlock").getValue(), 1.0f);

    auto& shape = dynamic_cast<juce::AudioParameterChoice&>(host.parameter("lfo3Shape"));
    EXPECT_EQ(shape.choices, juce::StringArray({"Sine", "Triangle", "Saw", "Square", "S&H"}));
    shape = shape.choices.indexOf("S&H");
    EXPECT_FLOAT_EQ(host.parameter("lfo3Shape").getValue(), 1.0f);
    EXPECT_EQ(shape.getCurrentValueAsText(), "S&H");
}

TEST(ParameterLayout, FaceParametersAreExactlyTheFirstEighteen)
{
    ParameterHost host;
    std::set<juce::String> firstEighteen, face;
    for (int i = 0; i < 18; ++i)
        firstEighteen.insert(
            dynamic_cast<juce::RangedAudioParameter*>(host.getParameters()[i])->getParameterID());
    // The ids are compared as sets, so the order inside kFaceParams need not match the host's
    // order.
    for (const char* id : quorin_plugin::kFaceParams)
        face.insert(id);
    EXPECT_EQ(face, firstEighteen);
}

TEST(ParameterIds, ModulatorIdsJoinFamilyNumberAndSuffix)
{
    struct Case {
        juce::String id;
        const char* expected;
    };
    // The index is zero-based and the number in the id is one-based.
    const Case cases[] = {
        {lfoParamId(0, "Rate"), "lfo1Rate"},
        {lfoParamId(4, "Depth"), "lfo5Depth"},
        {envParamId(0, "Attack"), "env1Attack"},
        {envParamId(4, "Release"), "env5Release"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.id, c.expected);
}

TEST(ParameterRanges, LogarithmicRangesMapEvenlyInTheLogarithmAndSnap)
{
    ParameterHost host;
    struct Case {
        const char* id;
        float normalised;
        float value;
    };
    // The middle of "particles": 10 * 1000^0.5 = 316.23, snapped to a whole number.
    const Case fromNormalised[] = {
        {"particles", 0.0f, 10.0f}, {"particles", 0.5f, 316.0f}, {"particles", 1.0f, 10000.0f},
        {"inHpf", 0.5f, 200.0f},    {"inLpf", 0.0f, 1000.0f},    {"lfo1Rate", 1.0f, 20.0f},
        {"env2Attack", 0.0f, 1.0f},
    };
    // The tolerance is relative, 1e-5 of the expected value. inLpf starts at 1000 Hz, lfo1Rate
    // ends at 20 Hz and env2Attack starts at 1 ms.
    for (const auto& c : fromNormalised) {
        SCOPED_TRACE(c.id);
        EXPECT_NEAR(host.parameter(c.id).convertFrom0to1(c.normalised), c.value, c.value * 1e-5f);
    }

    const auto& particles = host.parameter("particles").getNormalisableRange();
    EXPECT_EQ(particles.snapToLegalValue(12.5f), 13.0f); // halves away from zero
    EXPECT_EQ(particles.snapToLegalValue(12.49f), 12.0f);
    // A value below the range clamps to its start, so 3 gives 10.
    EXPECT_EQ(particles.snapToLegalValue(3.0f), 10.0f);
    EXPECT_EQ(host.parameter("lfo1Rate").getNormalisableRange().snapToLegalValue(0.005f), 0.01f);
    // inHpf is not rounded to whole numbers, so 123.456 keeps its fraction.
    EXPECT_NEAR(host.parameter("inHpf").getNormalisableRange().snapToLegalValue(123.456f), 123.456f, 1e-3f);
}

TEST(ParameterRanges, OutOfRangeAndNonFiniteInputsStayInsideTheRange)
{
    ParameterHost host;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (auto* p : host.getParameters()) {
        auto* ranged = dynamic_cast<juce::AudioParameterFloat*>(p);
        // Only AudioParameterFloat parameters are checked; whole-number, toggle and choice
        // parameters are skipped.
        if (ranged == nullptr)
            continue;
        const auto& range = ranged->getNormalisableRange();
        SCOPED_TRACE(ranged->getParameterID());
        // Values far outside the range and both infinities map to 0 or 1. Positions outside 0 to 1
        // map back to the range's ends.
        EXPECT_EQ(range.convertTo0to1(range.start - 1000.0f), 0.0f);
        EXPECT_EQ(range.convertTo0to1(range.end * 10.0f + 1.0f), 1.0f);
        EXPECT_EQ(range.convertTo0to1(-inf), 0.0f);
        EXPECT_EQ(range.convertTo0to1(inf), 1.0f);
        EXPECT_EQ(range.convertFrom0to1(-0.5f), range.start);
        EXPECT_EQ(range.convertFrom0to1(1.5f), range.end);
        // A NaN from a host or a damaged state file lands on the minimum, never on the engines.
        EXPECT_EQ(range.convertTo0to1(nan), 0.0f);
        EXPECT_EQ(range.convertFrom0to1(nan), range.start);
        EXPECT_EQ(range.snapToLegalValue(nan), range.start);
        // A NaN written through the normalised setter also reads back as the range start.
        ranged->setValueNotifyingHost(nan);
        EXPECT_EQ(ranged->get(), range.start);
    }
}

// Texts come from each value's normalised position. Particles show whole numbers, 12.5 rounding to
// 13. Stickiness shows three decimals; weights, mix, LFO rate and depth show two; gains and
// env1Attack show one. Whole-valued frequencies and env3Release show no decimals, but 1234.5678 Hz
// shows two. Toggles read On, and choices read their text.
TEST(ParameterTexts, ValuesReadAsTheHostShowsThem)
{
    ParameterHost host;
    struct Case {
        const char* id;
        float value;
        const char* text;
    };
    const Case cases[] = {
        {"particles", 316.23f, "316"},    {"particles", 12.5f, "13"},    {"stickiness", 0.95f, "0.950"},
        {"spectWeight", 10.0f, "10.00"},  {"ampWeight", 0.5f, "0.50"},   {"inputGain", 0.0f, "0.0"},
        {"outputGain", -3.5f, "-3.5"},    {"mix", 1.0f, "1.00"},         {"inHpf", 200.0f, "200"},
        {"inHpf", 1234.5678f, "1234.57"}, {"inLpf", 8000.0f, "8000"},    {"lfo1Rate", 1.0f, "1.00"},
        {"lfo2Depth", 0.25f, "0.25"},     {"env1Attack", 10.0f, "10.0"}, {"env3Release", 200.0f, "200"},
        {"polyphony", 7.0f, "7"},         {"oneShot", 1.0f, "On"},       {"internalBlock", 2.0f, "4096"},
        {"lfo4Shape", 4.0f, "S&H"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto& p = host.parameter(c.id);
        EXPECT_EQ(p.getText(p.convertTo0to1(c.value), 0), c.text);
    }
}

} // namespace
