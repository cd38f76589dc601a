/*
 * Tests the system pictures controller without its window, on a new configuration and two bare
 * editor models. The fixture stands in for the user: it records each question, returns a preset
 * answer and counts the saves reported back. The first test follows the selection and the editors'
 * enabled state. The second runs a table of edits and answers, then reloads and empties the
 * picture that the last case created.
 */
#include "ui/dialogs/pictures/system_pictures_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTreeWidget>

#include "app/editor/editor_test_support.h"
#include "document/matrix_document.h"
#include "model/matrix.h"
#include "panels/button_bitmap.h"
#include "ui/controls/edit_bitmap.h"
#include "ui/dialogs/pictures/key_picture_test_support.h"

namespace system_pictures_test {

using key_picture_test::Lit;

/// A new configuration and the controller on two editors; the questions it asks are answered
/// with `m_Answer` and recorded.
class SystemPicturesControllerTest : public ::testing::Test
{
protected:
    CMatrix& Root() { return m_Document.Get().GetMatrix(); }
    void Paint(CLcdPictureEditorModel& editor, int x, int y)
    {
        // A stroke that begins and ends at one point draws a single pixel, which the tests below
        // count on.
        editor.BeginStroke(x, y, false);
        editor.EndStroke();
        editor.Redraw();
    }
    static const LcdPixelBuffer* PixelsOf(CAsset_ButtonBitmap* picture)
    {
        return picture ? picture->GetPixels(false) : nullptr;
    }

    editor_test::ScopedDocument m_Document;
    CLcdPictureEditorModel m_Upper;
    CLcdPictureEditorModel m_Lower;
    std::vector<std::string> m_Asked;
    EMessageAnswer m_Answer = EMessageAnswer::Yes;
    int m_Modified = 0;
    // Declared after the editors it refers to, because members are built in order of declaration
    // and its constructor already uses both.
    CSystemPicturesController m_Rules{[this] { return &Root(); }, m_Upper, m_Lower,
                                      [this](const SUserMessage& message) {
                                          m_Asked.push_back(message.text);
                                          return m_Answer;
                                      },
                                      [this] { ++m_Modified; }};
};

TEST_F(SystemPicturesControllerTest, TheRowsAndTheEditorsOfTheSelection)
{
    ASSERT_EQ(CSystemPicturesController::Rows().size(), 1u);
    EXPECT_EQ(CSystemPicturesController::Rows()[0].text, "Screen Blank Icons");
    EXPECT_EQ(CSystemPicturesController::Rows()[0].index, 300);
    EXPECT_FALSE(m_Upper.IsLarge());
    EXPECT_FALSE(m_Rules.AreEditorsEnabled());
    // The controller starts at -1, so choosing -1 again is no change and returns false.
    EXPECT_FALSE(m_Rules.OnSelect(-1)) << "the selection stays";
    EXPECT_TRUE(m_Rules.OnSelect(300));
    EXPECT_TRUE(m_Rules.AreEditorsEnabled());
    EXPECT_FALSE(m_Rules.OnSelect(300));
    EXPECT_TRUE(m_Rules.OnSelect(-1));
    EXPECT_FALSE(m_Rules.AreEditorsEnabled());
    EXPECT_TRUE(m_Asked.empty()) << "nothing changed, nothing asked";
}

TEST_F(SystemPicturesControllerTest, TheSaveQuestionComesOnlyAfterAChangeAndYesCreatesPicture300)
{
    enum EWay
    {
        RowChange,
        Close
    };
    const struct
    {
        const char* what;
        bool change;
        EWay way;
        EMessageAnswer answer;
        bool asked;
        bool saved;
    } cases[] = {
        {"no change, row change", false, RowChange, EMessageAnswer::Yes, false, false},
        {"no change, close", false, Close, EMessageAnswer::Yes, false, false},
        {"change, No", true, RowChange, EMessageAnswer::No, true, false},
        {"change, close, No", true, Close, EMessageAnswer::No, true, false},
        {"change, Yes", true, RowChange, EMessageAnswer::Yes, true, true},
    };
    // The order of the cases matters. Each one expects no picture 300 at its start and m_Modified
    // is never reset, so the one case that saves has to be the last.
    for (const auto& c : cases)
    {
        ASSERT_EQ(Root().GetSystemPicture(300), nullptr) << c.what;
        m_Asked.clear();
        m_Answer = c.answer;
        m_Rules.OnSelect(300);
        if (c.change)
            Paint(m_Upper, 5, 6);
        if (c.way == RowChange)
            m_Rules.OnSelect(-1);
        else
            m_Rules.OnClose();
        EXPECT_EQ(m_Asked.size(), c.asked ? 1u : 0u) << c.what;
        if (c.asked && !m_Asked.empty())
            EXPECT_EQ(m_Asked[0], "Save Changes to Picture?") << c.what;
        EXPECT_EQ(Root().GetSystemPicture(300) != nullptr, c.saved) << c.what;
        EXPECT_EQ(m_Modified, c.saved ? 1 : 0) << c.what;
        // After a close the row is still selected. Without this step the next OnSelect(300) would
        // return early and not reload the editors.
        m_Rules.OnSelect(-1);
    }
    // Yes made picture 300 with the drawn pixel above and nothing below.
    CAsset_SystemPicture* made = Root().GetSystemPicture(300);
    ASSERT_NE(made, nullptr);
    // Index 300 needs an array of at least 301 entries.
    EXPECT_GE(Root().GetSystemPictures().GetSize(), 301);
    const LcdPixelBuffer* upper = PixelsOf(made->GetFirst());
    ASSERT_NE(upper, nullptr);
    // The pixels are addressed row first, so the point x 5, y 6 is pixels[6][5].
    EXPECT_EQ(upper->pixels[6][5], 1);
    EXPECT_EQ(Lit(*upper), 1);
    EXPECT_EQ(made->GetSecond(), nullptr) << "a blank editor leaves its picture empty";
    EXPECT_NE(DynamicDowncast<CAsset_LcdButtonBitmap_36x24>(made->GetFirst()), nullptr);

    // Selected again, the editors show it; clearing both and saving leaves no pictures.
    m_Answer = EMessageAnswer::Yes;
    m_Rules.OnSelect(300);
    EXPECT_EQ(m_Upper.Drawn(5, 6), 1);
    EXPECT_FALSE(m_Upper.IsModified()) << "loading is no change";
    m_Rules.OnClose();
    EXPECT_EQ(m_Modified, 1) << "closed without a change: nothing saved";
    m_Upper.Clear();
    m_Lower.Clear();
    // Clearing a loaded editor counts as a change, unlike the load itself, so the question comes
    // and Yes saves two empty pictures.
    EXPECT_TRUE(m_Rules.OfferToSave());
    EXPECT_EQ(Root().GetSystemPicture(300), made) << "the picture is taken, not made again";
    EXPECT_EQ(made->GetFirst(), nullptr);
    EXPECT_EQ(made->GetSecond(), nullptr);
}

}  // namespace system_pictures_test
