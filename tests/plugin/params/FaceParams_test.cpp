// The parameters the page may see and set.
#include "ProcessorFixture.h"
#include "params/FaceParams.h"
#include "params/Params.h"

#include <gtest/gtest.h>

namespace {

// The first loop accepts every id listed in kFaceParams. The second rejects modulator ids, empty
// text, a wrong capital, a trailing blank, a shortened "particles" and a lengthened "bypass".
// Membership is therefore an exact, case-sensitive match.
TEST(FaceParams, ExactlyTheEighteenFaceIdsAreFaceParameters)
{
    for (const char* id : quorin_plugin::kFaceParams)
        EXPECT_TRUE(quorin_plugin::isFaceParam(id)) << id;
    for (const char* id : {"lfo1Rate", "env5Release", "", "Mix", "mix ", "particle", "bypassed"})
        EXPECT_FALSE(quorin_plugin::isFaceParam(id)) << id;
}

using FaceParamsTest = quorin_test::ProcessorTest;

TEST_F(FaceParamsTest, TextsCarryTheLabelAfterOneBlankAndAtMost24CharactersOfValue)
{
    // This is set before the texts are read, so inputGain shows a value that is not its default
    // and carries a sign. Every other case reads its parameter's default.
    setParameter("inputGain", -6.0f);
    const struct {
        const char* id;
        const char* text;
    } cases[] = {
        {"inHpf", "20 Hz"},    {"inLpf", "8000 Hz"},      {"inputGain", "-6.0 dB"}, {"mix", "1.00"},
        {"particles", "1000"}, {"internalBlock", "2048"}, {"bypass", "Off"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quorin_plugin::faceParamText(*processor->parameters().getParameter(c.id)), c.text) << c.id;
}

} // namespace
