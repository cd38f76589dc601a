/*
 * Drives the channel dialog's colour button with real mouse clicks, from its arrow through the
 * picker's last choice to Qt's colour dialog, and then stores into the same channel it was loaded
 * from. A runner set for each case answers the colour dialog in place of a user. The table covers
 * both arrows with OK, and the background arrow with Cancel.
 */
#include "ui/dialogs/objects/layer_dialogs.h"

#include <gtest/gtest.h>

#include <QColorDialog>
#include <QTest>

#include "app/editor/editor_test_support.h"
#include "app/editor/shared_fonts.h"
#include "timing/timeline_channel.h"
#include "ui/controls/color_dialog_test_support.h"
#include "ui/controls/grid_pickers.h"
#include "ui/controls/picker_rules.h"
#include "ui/controls/picture_buttons.h"

namespace layer_dialogs_test {

/// The channel dialog's colour button, its grid's "Other..." row and Qt's colour dialog: the
/// colour chosen there is what OK stores into the channel.
TEST(ChannelDialogColour, OtherColoursChosenInQtsDialogAreStoredAndCancelKeepsTheChannels)
{
    editor_test::App();
    CreateSharedFonts();
    const color_dialog_test::ScopedColorDialogRunner reset;  // cases set their own runner
    constexpr uint32_t kFirst = 0xFF112233;
    constexpr uint32_t kSecond = 0xFF445566;
    // Differs from both starting colours, so a changed colour can't be mistaken for a kept one.
    const QColor picked(200, 100, 50);
    struct SCase
    {
        const char* name;
        bool background;  // the lower (background) arrow, else the upper (text) one
        bool ok;
    };
    const SCase cases[] = {
        {"background, OK", true, true},
        {"text, OK", false, true},
        {"background, Cancel", true, false},
    };
    for (const SCase& c : cases)
    {
        CTimeline_Channel channel;
        channel.SetName("Studio West");
        channel.SetColours(kFirst, kSecond);
        CDialog_ModifyChannel dialog({&channel}, &channel);
        dialog.Load(channel);
        dialog.resize(300, 200);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        // The runner picks the colour even in the Cancel case, so that case shows that a picked
        // but refused colour is dropped.
        CWnd_ColorPicker::SetColorDialogRunner([&, ok = c.ok](QColorDialog& colours) {
            colours.setCurrentColor(picked);
            return ok;
        });
        CControl_ColorButton* button = dialog.ColourButton();
        // The click position is worked out from the button's actual size, which is why the dialog
        // is resized and shown first.
        const SColorButtonParts parts = ColorButtonParts(button->width(), button->height(), true);
        const QRect arrow = ToQRect(c.background ? parts.backgroundArrow : parts.textArrow);
        QTest::mouseClick(button, Qt::LeftButton, {}, arrow.center());
        CWnd_ColorPicker* picker = button->GetPicker();
        ASSERT_NE(picker, nullptr) << c.name;
        QTest::mouseClick(picker, Qt::LeftButton, {}, ToQRect(PickerOtherRow(picker->GetGrid())).center());
        editor_test::Drain();
        dialog.Store(channel);
        const uint32_t chosen = FromQColor(picked);
        // Only the colour of the clicked arrow may change, and only after OK; the other one must
        // keep its starting value in each case.
        EXPECT_EQ(channel.GetFirstColour(), c.ok && !c.background ? chosen : kFirst) << c.name;
        EXPECT_EQ(channel.GetSecondColour(), c.ok && c.background ? chosen : kSecond) << c.name;
        dialog.close();
        editor_test::Drain();
    }
}

}  // namespace layer_dialogs_test
