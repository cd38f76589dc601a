/*
 * Checks that a description becomes names, that names and ports are tested for clashes, and that
 * the page values reach signals in a real CMatrix_Document. The first tests run without a
 * configuration: they feed literal tables to the static text helpers, the name generator and the
 * tally click. The rest share a fixture with two layers and seven placed signals, built anew for
 * each test, so port numbers in the tables refer to that layout. Their usual path is Load, then
 * edits to the model's public fields, UpdateNames whenever the description changes, and finally
 * CheckConflicts, CreateSignals or ApplyProperties. The results are then read back from the
 * signals and layers, not from the model.
 */
#include "ui/dialogs/signal/signal_edit_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_support.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/pool_tags.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "model/vbit_information.h"
#include "panels/button_bitmap.h"

namespace signal_edit_model_test {

using Names = std::vector<std::string>;

// --- names ----------------------------------------------------------------------------------

struct SNameCase
{
    // Doubles as the failure message, together with the amount, so a broken row can be found
    // without counting table entries.
    const char* description;
    int32_t amount;
    bool single;
    // Compared in order as well as in content. The row "Studio{1-10}" with amount 4 leaves it
    // empty because the loop checks just the count there.
    Names names;
    bool amountEditable;
};

// A trailing number is the start value: "Mic 5" three times gives 5, 6, 7. Zero does not count as
// a start, so "Cam 0" begins at 1. In "Out 1...L" the dots mark where the number ends and the
// suffix L begins. With single set, "Cam{1-4}" yields its first name and the amount stays
// editable, although the same kind of range locks it for new signals.
TEST(SignalEditModelNames, DescriptionsExpandToTheNamesToCreate)
{
    const SNameCase cases[] = {
        {"Studio{1-10}", 1, false,
         {"Studio1", "Studio2", "Studio3", "Studio4", "Studio5", "Studio6", "Studio7", "Studio8", "Studio9", "Studio10"},
         false},
        {"Studio{1-10}", 4, false, {}, false},  // the amount does not count for a closed range
        {"Mic 5", 3, false, {"Mic 5", "Mic 6", "Mic 7"}, true},
        {"Out 1...L", 2, false, {"Out 1L", "Out 2L"}, true},
        {"Line", 3, false, {"Line 1", "Line 2", "Line 3"}, true},
        {"Line ", 3, false, {"Line 1", "Line 2", "Line 3"}, true},
        {"Cam 0", 2, false, {"Cam 1", "Cam 2"}, true},
        {"  Desk   A  ", 1, false, {"Desk A"}, true},
        {"", 3, false, {}, true},
        {"Cam{1-4}", 1, true, {"Cam1"}, true},
    };
    for (const SNameCase& c : cases)
    {
        const SSignalNames names = GenerateSignalNames(c.description, c.amount, c.single);
        // A closed range fixes the count itself: amount 4 must still give ten names. The names
        // themselves are already compared in the row with amount 1.
        if (std::string(c.description) == "Studio{1-10}" && c.amount == 4)
            EXPECT_EQ(names.names.size(), 10u) << c.description;
        else
            EXPECT_EQ(names.names, c.names) << c.description << " x" << c.amount;
        EXPECT_EQ(names.amountEditable, c.amountEditable) << c.description;
    }
}

// The last brace varies fastest, and every piece ends with ";", the form that SplitText and
// GetNumberText take apart. A plain name has no braces and gives an empty list, so code that
// indexes patternTexts by name position must check its size first.
TEST(SignalEditModelNames, PatternTextsCarryTheBracedPartsOfEachName)
{
    EXPECT_EQ(GenerateSignalNames("Studio{1-3}", 1, false).patternTexts, (Names{"1;", "2;", "3;"}));
    EXPECT_EQ(GenerateSignalNames("C{1-2}{L,R}", 1, false).patternTexts, (Names{"1;L;", "1;R;", "2;L;", "2;R;"}));
    EXPECT_TRUE(GenerateSignalNames("Line", 3, false).patternTexts.empty());
}

TEST(SignalEditModelNames, ThePreviewShowsTheNamesThatFitAndThenAnEllipsis)
{
    // One unit a code point, so the cases count characters.
    const auto width = [](const std::string& text) {
        int n = 0;
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the two-byte middle
        // dot counts as one unit.
        for (unsigned char c : text)
            n += (c & 0xC0) != 0x80 ? 1 : 0;
        return n;
    };
    // A quoted "Studio1" is 9 units, two with their separator are 9 + 2 + 9 = 20, and the ending
    // ", ..." adds 5. Width 25 therefore takes two names, while 24 stops after the first at 9 + 5
    // = 14. The expected text with the middle dot is split into two literals because a hex escape
    // swallows following hex digits, here the 1 of "1L".
    const struct
    {
        Names names;
        int available;
        const char* expected;
    } cases[] = {
        {{"Studio1", "Studio2"}, 40, "\"Studio1\", \"Studio2\""},  // 20 + 5 fit
        {{"Studio1", "Studio2", "Studio3"}, 25, "\"Studio1\", \"Studio2\", ..."},
        {{"Studio1", "Studio2", "Studio3"}, 24, "\"Studio1\", ..."},  // the second with ", ..." is 25
        {{"Out 1L"}, 20, "\"Out\xC2\xB7" "1L\""},                        // blanks as middle dots
        {{"Studio1"}, 5, ", ..."},                                       // not even the first fits
        {{}, 20, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PreviewSignalNames(c.names, width, c.available), c.expected) << c.available;
}

// --- texts ----------------------------------------------------------------------------------

TEST(SignalEditModelTexts, AmpersandFillingKeepsTheLabelWithinItsLimit)
{
    // The mark is the ampersand together with its blank, and both are replaced: "X& Y" becomes
    // "XCam1Y" with no gap. The last row has 1 + 7 = 8 code points and just fits, though it takes
    // 16 bytes in UTF-8; a byte count would cut it.
    const struct
    {
        const char* text;
        const char* name;
        int32_t limit;
        const char* expected;
    } cases[] = {
        {"& ", "Cam1", 8, "Cam1"},                 // fits
        {"X& Y", "Cam1", 8, "XCam1Y"},             // fits
        {"& Studio", "Longname9", 8, "Longname"},  // 8 + 9 > 8 and 0 + 9 > 8: the name is cut to the limit
        {"ABCDE& ", "Cam12", 8, "ABCCam12"},       // position 5 + 5 > 8: the old text keeps 3
        {"A& BCDEFGH", "Cam", 8, "ACamBCDE"},      // position 1 + 3 <= 8: filled, then cut
        {"& ", "Studio", 4, "Stud"},
        {"& and & ", "X", 0, "Xand X"},            // no limit: every "& " becomes the name
        {"no mark", "Name", 8, "no mark"},
        {"é& ", "ÄÖÜäöüß", 8, "éÄÖÜäöüß"},        // code points, not bytes
    };
    for (const auto& c : cases)
    {
        const std::string filled = SignalEditModel::FillAmpersand(c.text, c.name, c.limit);
        EXPECT_EQ(filled, c.expected) << c.text << " / " << c.name;
    }
}

// Pieces fill the "{}" places from left to right, and a place without a piece stays as it is. A
// text without places is replaced by a non-empty replacement that differs from it; otherwise the
// pieces are appended with blanks, so "Plain" with "2;R;" becomes "Plain 2 R".
TEST(SignalEditModelTexts, PlaceholdersNumberTextsAndSplitting)
{
    const struct
    {
        const char* text;
        const char* pieces;
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"Cam {}", "1;", "", "Cam 1"},
        {"{}-{}", "1;L;", "", "1-L"},
        {"{}-{}", "1;", "", "1-{}"},
        {"Plain", "2;", "Pattern2", "Pattern2"},
        {"Plain", "2;R;", "", "Plain 2 R"},
        {"Same", "3;", "Same", "Same 3"},
    };
    for (const auto& c : cases)
    {
        // The helper rewrites its first argument in place, so it needs a modifiable copy of the
        // table's literal.
        std::string text = c.text;
        SignalEditModel::FillLabelPlaceholders(text, c.pieces, c.replacement);
        EXPECT_EQ(text, c.expected) << c.text << " / " << c.pieces;
    }
    // A separator ends a piece instead of standing between two. The empty piece in "a;;b" is kept,
    // but "a;" has no empty piece after its end, and an empty text has no pieces.
    EXPECT_EQ(SignalEditModel::SplitText("a;;b", ';'), (Names{"a", "", "b"}));
    EXPECT_EQ(SignalEditModel::SplitText("a;", ';'), (Names{"a"}));
    EXPECT_EQ(SignalEditModel::SplitText("", ';'), Names{});
    EXPECT_EQ(SignalEditModel::GetNumberText(0, "7;L;", 3), "7");
    EXPECT_EQ(SignalEditModel::GetNumberText(1, "7;L;", 3), "L");
    // The text has pieces 0 and 1, so asking for piece 2 falls back to the number 3, padded to two
    // digits.
    EXPECT_EQ(SignalEditModel::GetNumberText(2, "7;L;", 3), "03");
}

TEST(SignalEditModelTexts, ThroughClicksFollowTheOffsetFromTheCentre)
{
    // In the centre zone both arrows end up equal: right 0 and left 1 become 1 and 1, because left
    // takes the new value of right instead of toggling itself. Further out, the sign of the offset
    // picks the one arrow that toggles.
    const struct
    {
        uint32_t right, left;
        int32_t offset;
        uint32_t expectRight, expectLeft;
    } cases[] = {
        {1, 0, 0, 0, 0},   // centre: right toggles, left follows it
        {0, 1, 2, 1, 1},
        {1, 1, 3, 1, 1},   // exactly 3 off: nothing
        {0, 0, 8, 1, 0},   // right of the centre: right arrow
        {0, 0, -8, 0, 1},  // left of the centre: left arrow
        {0, 0, 13, 0, 0},  // too far
    };
    for (const auto& c : cases)
    {
        // A new tally has both arrow masks fully set, so they are overwritten here. Clicks go to
        // type 0, which is why bit 0 is compared.
        SSignalTallyValues tally;
        tally.right = c.right;
        tally.left = c.left;
        tally.ClickThrough(0, c.offset);
        EXPECT_EQ(tally.right & 1u, c.expectRight) << c.offset;
        EXPECT_EQ(tally.left & 1u, c.expectLeft) << c.offset;
    }
}

// --- against a configuration ----------------------------------------------------------------

/// Two layers of 8 sources and 8 targets: "Cam 1".."Cam 4" on sources 0..3 of layer 0, "Mon 1",
/// "Mon 2" on targets 0 and 1 of layer 0, "Parked" as D/C source of layer 1.
class SignalEditModelTest : public ::testing::Test
{
protected:
    // Slots are resized after both counts are set, and signals are placed once the layers are in
    // the configuration and numbered.
    SignalEditModelTest() : m_Document(document_test::OptionsFor(m_Folder.Path()))
    {
        CMatrix& root = Root();
        root.SetLayerCount(2);
        for (int i = 0; i < 2; ++i)
        {
            m_Layers[i] = new CmLayer(&root.GetCommissioner());
            m_Layers[i]->SetName(i == 0 ? "Video" : "Audio");
            m_Layers[i]->SetTargetCount(8);
            m_Layers[i]->SetSourceCount(8);
            m_Layers[i]->ResizeSlots();
            root.GetLayers().SetAt(i, m_Layers[i]);
        }
        NumberLayers(root);  // as loading does: a layer knows its number
        // Names count from 1 and ports from 0, so "Cam 4" sits on source 3. Conflict lines use the
        // numbering from 1 too.
        for (int i = 0; i < 4; ++i)
            Add("Cam " + std::to_string(i + 1))->SetSourceIndex(m_Layers[0], i);
        Add("Mon 1")->SetTargetLayer(m_Layers[0], 0);
        Add("Mon 2")->SetTargetLayer(m_Layers[0], 1);
        // D/C is a code, not a port: "Parked" takes none of the eight sources of Audio but can
        // still clash with another D/C source.
        Add("Parked")->SetSourceIndex(m_Layers[1], signal_index::kDisconnect);
    }
    CMatrix& Root() { return m_Document.GetMatrix(); }
    CmSignal* Add(const std::string& name)
    {
        auto* signal = new CmSignal(&Root().GetCommissioner());
        signal->SetName(name);
        Root().GetSignals().Add(signal);
        return signal;
    }
    /// `model` for new signals with `description`.
    void Prepare(SignalEditModel& model, const std::string& description, int32_t amount = 1)
    {
        // Load comes first because it fills every page value and would overwrite the description.
        // UpdateNames comes last because Names() returns a stored list that does not follow
        // changes to description or amount.
        model.Load(Root(), nullptr);
        model.description = description;
        model.amount = amount;
        model.UpdateNames();
    }

    // Must stay declared before m_Document: members are initialised in declaration order, and the
    // document's constructor argument reads this folder's path.
    test_support::TempFolder m_Folder;
    CMatrix_Document m_Document;
    CmLayer* m_Layers[2] = {};
};

// Names are compared without regard to case, against existing signals and among the new names
// themselves, as "X{a,A}" shows. Ports are checked for the whole run: three signals from source 6
// need 6, 7 and 8, but the last port is 7. Two signals from source 3 need 3 and 4, and just 3 is
// taken. The layer heading appears once even when both sides clash, and virtual entries occupy no
// slot.
TEST_F(SignalEditModelTest, ConflictsNameEveryClashOnce)
{
    const struct
    {
        const char* description;
        int32_t source0, target0, source1;
        Names expected;
    } cases[] = {
        {"", -1, -1, -1, {"Name missing."}},
        {"cam 2", -1, -1, -1, {"A Signal Path \"cam 2\" already exists."}},
        {"X{a,A}", -1, -1, -1, {"A Signal Path \"XA\" already exists."}},
        {"New", 4, 2, -1, {}},
        {"New{1-3}", 6, -1, -1, {"Conflict on Layer \"Video\":", "Some of the inputs are out of range."}},
        {"New{1-2}", -1, 7, -1, {"Conflict on Layer \"Video\":", "Some of the outputs are out of range."}},
        {"New{1-2}", 3, 1, -1,
         {"Conflict on Layer \"Video\":", "Output 4: \"Cam 4\"", "Output 2: \"Mon 2\""}},
        {"New", -1, -1, signal_index::kDisconnect, {"Conflict on Layer \"Audio\":", "Output D/C: \"Parked\""}},
        {"New", signal_index::kVirtual, signal_index::kVirtual, -1, {}},
    };
    for (const auto& c : cases)
    {
        SignalEditModel model;
        Prepare(model, c.description);
        // The position in these lists is the layer number, so both need one entry for each of the
        // two layers.
        model.sources = {c.source0, c.source1};
        model.targets = {c.target0, -1};
        EXPECT_EQ(model.CheckConflicts(Root(), nullptr), c.expected) << c.description;
    }
}

// Passing the edited signal exempts its own name and its own port. The exemption covers nothing
// else, so renaming "Cam 2" to "CAM 3" still clashes with "Cam 3".
TEST_F(SignalEditModelTest, TheEditedSignalDoesNotConflictWithItself)
{
    CmSignal* cam = document_test::SignalNamed(Root(), "Cam 2");
    SignalEditModel model;
    model.Load(Root(), cam);
    EXPECT_EQ(model.sources[0], 1);
    EXPECT_TRUE(model.CheckConflicts(Root(), cam).empty());
    model.description = "CAM 3";
    model.UpdateNames();
    EXPECT_EQ(model.CheckConflicts(Root(), cam), (Names{"A Signal Path \"CAM 3\" already exists."}));
}

TEST_F(SignalEditModelTest, TheCreateLoopPlacesEachNewSignalOnTheNextPort)
{
    SignalEditModel model;
    Prepare(model, "Studio{1-3}");
    // Three names starting at target 5 use 5, 6 and 7, exactly up to the last of the eight ports.
    // Sources on Audio run from 2 to 4 in the same loop.
    model.targets[0] = 5;
    model.sources[1] = 2;
    model.labelTexts[2] = "& ";
    model.Picture(eeSignalPicture_36x24Inputs).SetNumberShown(true);
    // This number must not survive creation: each new signal's own pattern text takes its place,
    // which the expected picture below repeats with SetNumberText.
    model.Picture(eeSignalPicture_36x24Inputs).SetNumber(99, true);
    ASSERT_TRUE(model.CheckConflicts(Root(), nullptr).empty());
    CmSignal* first = model.CreateSignals(m_Document);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetName(), "Studio1");
    for (int k = 0; k < 3; ++k)
    {
        CmSignal* s = document_test::SignalNamed(Root(), "Studio" + std::to_string(k + 1));
        ASSERT_NE(s, nullptr) << k;
        // GetLayer and GetLayerIndex describe the target placement, while source placements are
        // read per layer through GetLayerInfoIndex.
        EXPECT_EQ(s->GetLayer(), m_Layers[0]);
        EXPECT_EQ(s->GetLayerIndex(), 5 + k);
        EXPECT_EQ(s->GetLayerInfoIndex(m_Layers[1]), 2 + k);
        EXPECT_EQ(s->GetLabelOrName(2, false), s->GetName());
        EXPECT_TRUE(s->IsNoLoopback());
        EXPECT_FALSE(s->IsBlindSource());
        // The input picture carries the signal's own number; no output picture was drawn.
        auto* picture = DynamicDowncast<CAsset_LcdButtonBitmap>(s->GetUserTargetPicture(0));
        ASSERT_NE(picture, nullptr) << k;
        CLcdPictureEditorModel expected;
        expected.SetNumberShown(true);
        expected.SetNumber(99, true);
        expected.SetNumberText(std::to_string(k + 1));
        expected.Redraw();
        CAsset_LcdButtonBitmap* drawn = CAsset_LcdButtonBitmap::Create(&Root().GetCommissioner(), eeLcdPicture_36x24);
        expected.StoreInto(drawn);
        EXPECT_TRUE(drawn->Equals(picture)) << k;
        // Guards the comparison above, which would also hold if both pictures were blank.
        EXPECT_FALSE(picture->IsBlank());
        EXPECT_EQ(s->GetUserSourcePicture(0), nullptr);
    }
    // Overlay of label 1 is the external label for a new signal; entry 0 of the tables stays.
    EXPECT_EQ(first->GetOverlayIndexes().at(1), 8u);
}

TEST_F(SignalEditModelTest, ConcealedAndTieLineFlagsStoreWhatTheUserChose)
{
    // IsConcealed is also true for a tie-line whose own flag is clear, and the box shows that
    // computed value. Storing the box unchanged would turn it into an own flag, so the model keeps
    // the original until the user changes something. Choosing tie-line counts as such a change:
    // the last row starts with the flag set and ends with it clear.
    const struct
    {
        const char* name;
        bool own;
        bool tieLine;
        int32_t action;  // 0 none, 1 clear Concealed, 2 choose standard, 3 choose tie-line
        bool expectOwn;
        bool expectTie;
    } cases[] = {
        {"own set, untouched", true, false, 0, true, false},
        {"own set, cleared", true, false, 1, false, false},
        {"tie-line without own flag", false, true, 0, false, true},  // computed concealed: not gained
        {"tie-line with own flag", true, true, 0, true, true},
        {"tie-line made standard", false, true, 2, false, false},
        {"standard made tie-line", true, false, 3, false, true},
    };
    for (const auto& c : cases)
    {
        CmSignal* s = Add(c.name);
        s->SetConcealed(c.own);
        s->SetTieLine(c.tieLine);
        SignalEditModel model;
        model.Load(Root(), s);
        EXPECT_EQ(model.concealed, s->IsConcealed()) << c.name;
        if (c.action == 1)
            model.SetConcealed(false);
        else if (c.action == 2)
            model.SetType(0);
        else if (c.action == 3)
            model.SetType(2);
        model.ApplyProperties(m_Document, *s);
        EXPECT_EQ(s->GetConcealedOption(), c.expectOwn) << c.name;
        EXPECT_EQ(s->IsTieLine(), c.expectTie) << c.name;
        // The configuration keeps a separate list of tie-lines, which has to follow the flag in
        // both directions.
        EXPECT_EQ(Root().GetTieLineSignals().Contains(s), c.expectTie) << c.name;
    }
}

TEST_F(SignalEditModelTest, PropertiesRoundTripAndRemoveWhatTheUserCleared)
{
    CmSignal* mon = document_test::SignalNamed(Root(), "Mon 2");
    mon->SetLabel(1, "M2");
    mon->AddReflection(3, 5);
    SignalEditModel model;
    model.Load(Root(), mon);
    EXPECT_EQ(model.targets, (std::vector<int32_t>{1, -1}));
    EXPECT_EQ(model.labelTexts[1], "M2");
    // The two sides store a reflection in opposite directions. The model's entry 3 holds 5, while
    // the signal's map has key 5 with a mask in which bit 3 is set.
    EXPECT_EQ(model.reflectFrom[3], 5);
    // Move it to target 4 of Audio, make it a source on Video, rename; untouched values stay.
    model.targets = {-1, 4};
    model.sources = {6, -1};
    model.description = "Monitor 2";
    model.UpdateNames();
    model.attributes.fourWire = true;
    model.ApplyProperties(m_Document, *mon);
    EXPECT_EQ(mon->GetName(), "Monitor 2");
    EXPECT_EQ(mon->GetLayer(), m_Layers[1]);
    EXPECT_EQ(mon->GetLayerIndex(), 4);
    // Moving a target has to empty its old slot as well; otherwise Video would still point to a
    // signal that now sits on Audio.
    EXPECT_EQ(m_Layers[0]->GetTarget(1), nullptr);
    EXPECT_EQ(mon->GetLayerInfoIndex(m_Layers[0]), 6);
    EXPECT_TRUE(mon->IsFourWire());
    EXPECT_EQ(mon->GetLabelOrName(1, false), "M2");
    EXPECT_EQ(mon->GetReflectMap().at(5), 1u << 3);
    // Taken off every layer: no placement, no layer info.
    model.targets = {-1, -1};
    model.sources = {-1, -1};
    // The same model is applied a second time without a new Load, so it has to remove the
    // placements that its own first apply made.
    model.ApplyProperties(m_Document, *mon);
    EXPECT_FALSE(mon->IsTarget());
    EXPECT_EQ(mon->GetLayer(), nullptr);
    EXPECT_EQ(mon->GetLayerInfoIndex(m_Layers[0]), -1);
}

TEST_F(SignalEditModelTest, ABlankEditorRemovesTheStoredPicture)
{
    CmSignal* cam = document_test::SignalNamed(Root(), "Cam 1");
    SignalEditModel model;
    model.Load(Root(), cam);
    model.Picture(eeSignalPicture_64x32Outputs).BeginStroke(3, 3, false);
    model.Picture(eeSignalPicture_64x32Outputs).EndStroke();
    model.ApplyProperties(m_Document, *cam);
    ASSERT_NE(cam->GetUserSourcePicture(1), nullptr);
    // A second model shows that the picture was really stored in the signal, since the first would
    // still hold its own drawing. The outputs editor maps to the source picture, and index 1 is
    // the 64x32 size.
    SignalEditModel again;
    again.Load(Root(), cam);
    EXPECT_FALSE(again.Picture(eeSignalPicture_64x32Outputs).IsBlank());
    again.Picture(eeSignalPicture_64x32Outputs).Clear();
    again.ApplyProperties(m_Document, *cam);
    EXPECT_EQ(cam->GetUserSourcePicture(1), nullptr);
}

TEST_F(SignalEditModelTest, ApplyingReleasesTheSignalsVBits)
{
    CmSignal* a = document_test::SignalNamed(Root(), "Cam 1");
    CmSignal* b = document_test::SignalNamed(Root(), "Cam 2");
    EXPECT_EQ(Root().GetSignalVBit(a, 0), 1u);          // the lowest free number from 1
    EXPECT_EQ(Root().GetSignalVBit(a, 0), 1u);          // the same again for the same bit
    EXPECT_EQ(Root().GetSignalVBit(a, 1), 2u);
    SignalEditModel model;
    model.Load(Root(), a);
    model.ApplyProperties(m_Document, *a);
    // Signal a held 1 and 2, so without the release b would get 3. The release happens even though
    // no value was edited between Load and apply.
    EXPECT_EQ(Root().GetSignalVBit(b, 0), 1u);          // freed by the apply
}

TEST_F(SignalEditModelTest, TagsOnlyGivesEverySignalExactlyTheCheckedTags)
{
    CMatrix_PoolTagGroup* group = Root().GetOrCreateTagGroup("Group", true);
    CMatrix_Component* red = Root().GetOrCreateTag(group, "Red", true);
    CMatrix_Component* blue = Root().GetOrCreateTag(group, "Blue", true);
    CmSignal* cams[2] = {document_test::SignalNamed(Root(), "Cam 1"), document_test::SignalNamed(Root(), "Cam 2")};
    cams[0]->GetTagEntries().Add(red);
    cams[0]->SetRoutingCostLevel(7);
    SSignalPoolValues values;
    values.tagsOnly = true;
    values.LoadFrom(cams[0]);
    // Red is on the signal, yet the list starts empty in this mode. Storing replaces the whole tag
    // list, so both signals end up with Blue alone, whatever they had before.
    EXPECT_TRUE(values.acceptedTags.empty());
    SSignalPoolValues::SetTag(values.acceptedTags, blue, true);
    for (CmSignal* cam : cams)
        values.StoreInto(*cam);
    for (CmSignal* cam : cams)
    {
        ASSERT_EQ(cam->GetTagEntries().GetSize(), 1);
        EXPECT_EQ(cam->GetTagEntries().GetAt(0), blue);
    }
    // The values object still has its default cost of 1; a store that ignored tagsOnly would
    // overwrite the 7.
    EXPECT_EQ(cams[0]->GetRoutingCostLevel(), 7);
}

TEST_F(SignalEditModelTest, VirtualClicksAndLinkCycling)
{
    SignalEditModel model;
    Prepare(model, "V");
    model.SetType(1);
    model.sources = {2, 3};
    model.ToggleVirtualTarget(1);
    EXPECT_EQ(model.targets, (std::vector<int32_t>{-1, signal_index::kVirtual}));
    EXPECT_EQ(model.sources[0], -1);  // every other layer cleared
    model.ToggleVirtualSource(1);
    // Layer 1 still had port 3 as its source, so the first click just clears it. The second click
    // then links the layer to itself, which is why link 1 holds 1.
    EXPECT_EQ(model.sources[1], -1);
    model.ToggleVirtualSource(1);
    EXPECT_EQ(model.links[1], 1);
    // Layer 1 already has the target, so the picker is refused on layer 0 but may open again on
    // layer 1 itself.
    EXPECT_FALSE(model.CanPickTarget(0));
    EXPECT_TRUE(model.CanPickTarget(1));

    SignalEditModel standard;
    Prepare(standard, "S");
    standard.targets = {-1, 4};
    standard.sources = {1, 2};
    // The two layers get different pool names, so layer 1 finds no partner but itself: its link
    // goes from none to 1 and back to none. As a tie-line the pool no longer matters, and the next
    // step reaches layer 0, which has source 1.
    auto pools = [](int32_t layer) { return std::string(layer == 0 ? "A" : "B"); };
    standard.CycleLink(1, pools);
    EXPECT_EQ(standard.links[1], 1);  // only a layer of the same pool information
    standard.CycleLink(1, pools);
    EXPECT_EQ(standard.links[1], -1);
    standard.SetType(2);
    standard.CycleLink(1, pools);
    EXPECT_EQ(standard.links[1], 0);  // a tie-line links any layer with an output
}

}  // namespace signal_edit_model_test
