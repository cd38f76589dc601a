/*
 * Checks the pictures drawn for gadget parameters: the label chosen for a picture, key pictures,
 * value pictures and the redraw loop. The fixture installs the picture pool services for each test
 * and puts the earlier ones back afterwards. Most tests make parameters in the fixture's gadget
 * tree, report a value, render, and then look at single rows or pixels of the LCD buffer. A row
 * that is fully lit or fully dark tells which drawing was used, so no test compares whole images.
 */
#include "gadgets/gadget_parameter_pictures.h"

#include <gtest/gtest.h>

#include <string>

#include "gadgets/gadget_parameter.h"
#include "gadgets/gadget_test_support.h"
#include "model/matrix_pictures.h"
#include "model/signal.h"
#include "panels/button_bitmap.h"

namespace gadget_parameter_pictures_test {

using namespace gadget_picture;

class GadgetParameterPicturesTest : public gadget_test::CGadgetTreeFixture
{
protected:
    // m_Services is initialised before this body runs, so it holds the services from before the
    // pool's were installed, and the destructor can put them back.
    GadgetParameterPicturesTest() { InstallPicturePoolServices(); }
    ~GadgetParameterPicturesTest() override { SetSignalServices(m_Services); }

    // The cast also checks the type: a null picture, or one that is not an LCD bitmap, fails the
    // expectation.
    static const LcdPixelBuffer& Pixels(CMatrix_Component* picture)
    {
        auto* lcd = dynamic_cast<CAsset_LcdButtonBitmap*>(picture);
        EXPECT_NE(lcd, nullptr);
        return lcd->Pixels();
    }
    /// Whether every pixel of `row` across the picture's width is lit.
    static bool RowLit(const LcdPixelBuffer& pixels, int row)
    {
        for (int c = 0; c < pixels.Width(); ++c)
            if (!pixels.pixels[row][c])
                return false;
        return true;
    }
    // Adds the pixel values up, which counts lit pixels as long as a lit pixel is stored as 1.
    static int LitInRow(const LcdPixelBuffer& pixels, int row)
    {
        int lit = 0;
        for (int c = 0; c < pixels.Width(); ++c)
            lit += pixels.pixels[row][c];
        return lit;
    }

    // Saved by the initialiser for the destructor; the services are global and would otherwise
    // carry over into later tests.
    CmSignalServices m_Services = GetSignalServices();
};

TEST_F(GadgetParameterPicturesTest, TheLabelIsTheShortNameElseTheNarrowestLineElseTheName)
{
    struct Case
    {
        const char* shortName;
        const char* description;
        int32_t kind;
        const char* label;
    };
    // The order of the rows matters: the sixth expects its parameter's name, "Level 6", and the
    // names are numbered by position. A row inserted above it would change that name.
    const Case cases[] = {
        {"In", "Input Gain\nGain", eeLcdPicture_36x24, "In"},
        {"", "Input Gain\nGain", eeLcdPicture_36x24, "Gain"},  // the narrower line, below 37 pixels
        {"", "Gain\nIn", eeLcdPicture_36x24, "In"},
        {"", "Very Long Input Gain\nAnother Long Caption", eeLcdPicture_36x24, "Very Long Input Gain"},
        {"", "\nGain", eeLcdPicture_36x24, "Gain"},  // an empty first line is not chosen when another fits
        {"", "", eeLcdPicture_36x24, "Level 6"},    // no description: the name
        {"", "Input Gain\nGain", eeLcdPicture_64x32, "Gain"},
    };
    int32_t number = 1;
    for (const Case& c : cases)
    {
        // A fresh parameter for each case, so no short name or description is left from the case
        // before.
        CGadget_Parameter* p = MakeParameter(static_cast<uint32_t>(number), "Level " + std::to_string(number));
        ++number;
        p->SetShortName(c.shortName);
        p->SetDescriptionText(c.description);
        EXPECT_EQ(PictureLabel(*p, c.kind, c.kind == eeLcdPicture_64x32 ? 9 : 1), c.label)
            << c.shortName << "|" << c.description << "|" << c.kind;
    }
}

// Each state is recognised by one fully lit row. For the large picture in layout 0 that is row 0
// when writable and online, row 10 when read-only and row 25 when offline.
TEST_F(GadgetParameterPicturesTest, KeyPicturesByKindLayoutWritableAndOnline)
{
    struct Case
    {
        int32_t kind;
        int32_t layout;
        bool writable;
        bool online;
        int litRow;   // a fill row the texts do not reach
        int darkRow;  // a row nothing is drawn in
    };
    const Case cases[] = {
        {eeLcdPicture_64x32, 0, true, true, 0, 12},
        {eeLcdPicture_64x32, 0, false, true, 10, 12},
        {eeLcdPicture_64x32, 0, true, false, 25, 12},
        {eeLcdPicture_36x24, 0, true, true, 0, 8},
        {eeLcdPicture_36x24, 0, false, true, 7, 9},
        {eeLcdPicture_36x24, 0, false, false, 17, 9},
        {eeLcdPicture_64x32, 1, true, false, 25, 0},
        {eeLcdPicture_36x24, 1, true, false, 17, 0},
    };
    for (const Case& c : cases)
    {
        // The position in the table, from the difference of addresses. It needs `c` to be a
        // reference; a copy would not lie inside the array.
        const int32_t index = static_cast<int32_t>(&c - cases);
        // The online state is set on the gadget, not on the parameter, so each case gets a child
        // gadget of its own.
        CGadget* gadget = m_Device->FindOrCreateChild(index + 10, "ch" + std::to_string(index));
        gadget->SetConnectorOnline(&m_Connector, c.online);
        CGadget_Parameter* p = gadget->FindOrCreateParameter(1, "Gain");
        p->SetWritable(c.writable);
        p->ReportIntegerValue(-12);
        const LcdPixelBuffer& pixels = Pixels(p->RenderKeyPicture(c.kind, c.layout));
        EXPECT_TRUE(RowLit(pixels, c.litRow)) << (&c - cases);
        EXPECT_EQ(LitInRow(pixels, c.darkRow), 0) << (&c - cases);
    }
    CGadget_Parameter* p = MakeParameter(1, "Gain");
    EXPECT_EQ(p->RenderKeyPicture(2, 0), nullptr) << "no picture of another kind";
    auto* blank = dynamic_cast<CAsset_ButtonBitmap*>(p->RenderKeyPicture(eeLcdPicture_36x24, 7));
    // Asserted rather than expected, because the next line calls a method on the pointer.
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->GetPoolIndex(), 0) << "another layout draws nothing: the pool's blank";
}

// Pictures are compared by address. The parameters differ in name but share short name, kind,
// layout and value, and that is enough to get the same picture object.
TEST_F(GadgetParameterPicturesTest, EqualRenderingsAreOnePictureRedrawnAfterAChange)
{
    CGadget_Parameter* a = MakeParameter(1, "Gain A");
    CGadget_Parameter* b = MakeParameter(2, "Gain B");
    // If both were one parameter, the sharing below would prove nothing.
    ASSERT_NE(a, b);
    a->SetShortName("Gain");
    b->SetShortName("Gain");
    a->ReportIntegerValue(3);
    b->ReportIntegerValue(3);
    CMatrix_Component* first = a->RenderKeyPicture(eeLcdPicture_64x32, 0);
    EXPECT_EQ(b->RenderKeyPicture(eeLcdPicture_64x32, 0), first) << "shared through the pool";
    EXPECT_EQ(a->RenderKeyPicture(eeLcdPicture_64x32, 0), first) << "cached";
    // Only `a` moves from 3 to 4: it must get another picture, while `b` still gets the one drawn
    // for 3.
    a->ReportIntegerValue(4);
    CMatrix_Component* changed = a->RenderKeyPicture(eeLcdPicture_64x32, 0);
    EXPECT_NE(changed, first);
    EXPECT_EQ(b->RenderKeyPicture(eeLcdPicture_64x32, 0), first) << "the other keeps its value";
}

TEST_F(GadgetParameterPicturesTest, AChangeWhileDrawingDrawsAgain)
{
    CGadget_Parameter* p = MakeParameter(1, "Gain");
    std::atomic<uint64_t> revision{5};
    int passes = 0;
    // The first pass raises the revision from 5 to 6 while drawing, so that drawing is out of date
    // and a second pass follows. The result is 6, the revision the last pass drew.
    const uint64_t shown = DrawCurrent(revision, [&] {
        if (++passes == 1)
            revision.fetch_add(1);  // a value change overtakes the first drawing
    });
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(shown, 6u);

    // With no change during the drawing a single pass is enough, and the revision stays at 6.
    passes = 0;
    EXPECT_EQ(DrawCurrent(revision, [&] { ++passes; }), 6u);
    EXPECT_EQ(passes, 1);
    (void)p;
}

// For the range 0 to 64 the bar takes one column per unit on the 64 pixel wide picture: the value
// 40 lights 40 pixels of row 29 and leaves column 40 dark.
TEST_F(GadgetParameterPicturesTest, AValuePictureOfRangeZeroToSixtyFourIsABar)
{
    CGadget_Parameter* p = MakeParameter(1, "Level");
    p->SetRange(0.0, 64.0);
    p->ReportIntegerValue(40);
    const LcdPixelBuffer& bar = Pixels(p->RenderValuePicture(eeLcdPicture_64x32, nullptr));
    EXPECT_TRUE(RowLit(bar, 31));
    int height = 0;
    // Row 31 is left out because it is lit across the whole width and would add one to the height.
    for (int r = 0; r < 31; ++r)
        height += bar.pixels[r][39];
    EXPECT_EQ(height, 5) << "the 40th column";
    EXPECT_EQ(LitInRow(bar, 29), 40);
    EXPECT_EQ(bar.pixels[29][40], 0);

    // Drawn over a key's own picture, which stays as it is.
    CAsset_LcdButtonBitmap* own = CAsset_LcdButtonBitmap::Create(&m_Root.GetCommissioner(), eeLcdPicture_64x32);
    // Holds a reference to the picture, which is still read after the rendering below.
    CComponentReference<CMatrix_Component> keep(own);
    // A mark in the top right corner, away from the bar. Finding it in the result shows that the
    // key's picture was taken as the background, while row 29 of `own` must stay dark.
    own->GetPixels(true)->pixels[0][63] = 1;
    const LcdPixelBuffer& over = Pixels(p->RenderValuePicture(eeLcdPicture_64x32, own));
    EXPECT_EQ(over.pixels[0][63], 1);
    EXPECT_EQ(LitInRow(over, 29), 40);
    EXPECT_EQ(LitInRow(own->Pixels(), 29), 0);

    // Another range shows the value's text instead.
    p->SetRange(0.0, 100.0);
    p->NotifyValueChanged(true);
    const LcdPixelBuffer& text = Pixels(p->RenderValuePicture(eeLcdPicture_64x32, nullptr));
    EXPECT_FALSE(RowLit(text, 31));
    // The shapes of the characters are not checked, only that something is drawn and that the
    // bar's full bottom row is gone.
    int lit = 0;
    for (int r = 0; r < 32; ++r)
        lit += LitInRow(text, r);
    EXPECT_GT(lit, 0);
}

}  // namespace gadget_parameter_pictures_test
