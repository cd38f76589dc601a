/*
 * Checks the setting-name codec against literal texts: each sample name is written and parsed
 * back, malformed texts must parse to nothing, and names out of range must come out empty. The
 * tests call free functions only and share no state, so their order does not matter.
 */
#include "drivers/routers/layer_binding_codec.h"

#include <gtest/gtest.h>

namespace layer_binding_codec_test {

using layer_binding::Kind;
using layer_binding::Name;

struct NameCase
{
    Name name;
    const char* text;
};

TEST(LayerBindingCodec, WritesAndParsesEveryKind)
{
    // The samples cover both widths of the layer number, two digits up to 63 and three for 100 and
    // 250, and association 0, whose number Associated omits but Parameters writes.
    const NameCase cases[] = {
        {{Kind::Local, 0}, "Layer-00/Local"},
        {{Kind::Associated, 7, 0}, "Layer-07/Associated"},
        {{Kind::Associated, 63, 31}, "Layer-63/Associated 31"},
        {{Kind::Associated, 2, 1}, "Layer-02/Associated 1"},
        {{Kind::Parameter, 1, 0, "OffsetSources"}, "Layer-01/Parameters 0/OffsetSources"},
        {{Kind::Parameter, 12, 3, "SourceMaximum"}, "Layer-12/Parameters 3/SourceMaximum"},
        {{Kind::Delay, 5}, "Layer-05/Delay"},
        {{Kind::Store, 3}, "Layer-03/Store"},
        {{Kind::Associated, 250, 0}, "Layer-250/Associated"},
        {{Kind::Parameter, 100, 2, "TargetMinimum"}, "Layer-100/Parameters 2/TargetMinimum"},
    };
    for (const NameCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(layer_binding::Format(c.name), c.text);
        EXPECT_EQ(layer_binding::Parse(c.text), c.name);
    }
    // Format writes only the capitalised words, so this text cannot be part of the round trip
    // above.
    EXPECT_EQ(layer_binding::Parse("layer-03/associated 4"), (Name{Kind::Associated, 3, 4}));
}

TEST(LayerBindingCodec, RefusesWhatItNeverWrites)
{
    // "Layer-5" has too few digits, "Layer-005" too many for its value, "Associated 32" is just
    // past the last association, and "Locals" leaves a letter over.
    const char* refused[] = {"",
                             "Layer-",
                             "Layer-5/Local",
                             "Layer-005/Local",
                             "Layer-1000/Local",
                             "Layer-00/Associated 0",
                             "Layer-00/Associated 32",
                             "Layer-00/Associated -1",
                             "Layer-00/Associated 1x",
                             "Layer-00/Locals",
                             "Layer-00/Parameters 1/Unknown",
                             "Layer-00/Parameters 1",
                             "Layer-00/Parameters 40/OffsetSources",
                             "Other-00/Local"};
    for (const char* text : refused)
        EXPECT_EQ(layer_binding::Parse(text), std::nullopt) << text;
    EXPECT_EQ(layer_binding::AssociatedName(0, 32), "");
    EXPECT_EQ(layer_binding::AssociatedName(1000, 0), "");
    EXPECT_EQ(layer_binding::ParameterName(0, 0, "Nope"), "");
}

TEST(LayerBindingCodec, OptionNamesTakeTheLayersPrefix)
{
    EXPECT_EQ(layer_binding::LayerPrefix(3), "Layer-03/");
    EXPECT_EQ(layer_binding::LayerPrefix(250), "Layer-250/");
    EXPECT_EQ(layer_binding::LayerPrefix(-1), "");
    EXPECT_EQ(layer_binding::OptionName(5, layer_binding::kOptionIdentifier), "Layer-05/Identifier");
    // Layer 1000 is the first past the range, and the option text must not survive on its own.
    EXPECT_EQ(layer_binding::OptionName(1000, layer_binding::kOptionDelay), "");
    // The simulated router's names are options like any other.
    EXPECT_EQ(layer_binding::OptionName(4, layer_binding::kOptionDelay), layer_binding::DelayName(4));
}

}  // namespace
