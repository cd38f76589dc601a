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
    const NameCase cases[] = {
        {{Kind::Local, 0}, "Layer-00/Local"},
        {{Kind::Associated, 7, 0}, "Layer-07/Associated"},
        {{Kind::Associated, 63, 31}, "Layer-63/Associated 31"},
        {{Kind::Associated, 2, 1}, "Layer-02/Associated 1"},
        {{Kind::Parameter, 1, 0, "OffsetSources"}, "Layer-01/Parameters 0/OffsetSources"},
        {{Kind::Parameter, 12, 3, "SourceMaximum"}, "Layer-12/Parameters 3/SourceMaximum"},
        {{Kind::Delay, 5}, "Layer-05/Delay"},
        {{Kind::Store, 3}, "Layer-03/Store"},
    };
    for (const NameCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(layer_binding::Format(c.name), c.text);
        EXPECT_EQ(layer_binding::Parse(c.text), c.name);
    }
    EXPECT_EQ(layer_binding::Parse("layer-03/associated 4"), (Name{Kind::Associated, 3, 4}));
}

TEST(LayerBindingCodec, RefusesWhatItNeverWrites)
{
    const char* refused[] = {"",
                             "Layer-",
                             "Layer-5/Local",
                             "Layer-005/Local",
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
    EXPECT_EQ(layer_binding::AssociatedName(100, 0), "");
    EXPECT_EQ(layer_binding::ParameterName(0, 0, "Nope"), "");
}

}  // namespace
