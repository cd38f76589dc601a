/*
 * Checks the sheet in two layers. The first tests call the rule functions directly with tables of
 * cases, without opening a window. The later ones work on the example studio, either through the
 * editor command that opens the sheet or by building the sheet over an SSystemSettings record.
 * Dialogs opened from a page are answered by a runner installed beforehand, so it has to be set
 * before the button is clicked. Results are then read from the record, the document or the running
 * program, depending on how far the test takes the change.
 */
#include "ui/dialogs/objects/matrix_sheet.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

#include <fstream>

#include "app/app_test_support.h"
#include "app/editor/editor_document.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/example_studio.h"
#include "core/color.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "document/document_test_support.h"
#include "engine/daily_log.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "timing/timeline_channel.h"
#include "ui/controls/picture_buttons.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/objects/layer_dialogs.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/pool_order_page.h"
#include "ui/dialogs/objects/sheet_test_support.h"

namespace matrix_sheet_test {

// --- rules -----------------------------------------------------------------------------------------

std::vector<std::string> Names(const SSheetLayout& layout)
{
    // Flattens a layout into one list so that a case can compare categories, pages and their order
    // at once. The colon marks a category, which keeps it apart from a page caption; wizard pages
    // follow without a heading.
    std::vector<std::string> names;
    for (const SSheetCategory& category : layout.categories)
    {
        names.push_back(category.name + ":");
        for (EMatrixPage page : category.pages)
            names.push_back(MatrixPageCaption(page));
    }
    for (EMatrixPage page : layout.wizardPages)
        names.push_back(MatrixPageCaption(page));
    return names;
}

// The third case sets both flags and expects no category lines, which pins that the wizard takes
// precedence over an open configuration.
TEST(MatrixSheetRules, CategoriesAndPagesByConfigurationAndMode)
{
    struct Case
    {
        const char* name;
        bool document, wizard;
        std::vector<std::string> shown;
        EMatrixPage active;
    };
    const Case cases[] = {
        {"without a configuration: two pages, the debug page active", false, false,
         {"System Settings:", "Logging Settings", "Debug Settings:", "System Debug Flags"}, EMatrixPage::Debug},
        {"with a configuration: the layers page first",
         true,
         false,
         {"Matrix Settings:", "Layers", "Size and Options", "Channels", "Pooling", "PTT Settings", "System Tally Flags",
          "Tags", "System Settings:", "Logging Settings", "Debug Settings:", "System Debug Flags"},
         EMatrixPage::Layers},
        {"the wizard of a new configuration", true, true, {"Settings", "Layers"}, EMatrixPage::Settings},
    };
    for (const Case& c : cases)
    {
        const SSheetLayout layout = MatrixSheetLayout(c.document, c.wizard);
        EXPECT_EQ(Names(layout), c.shown) << c.name;
        EXPECT_EQ(layout.active, c.active) << c.name;
    }
}

// The same index gives different numbers in the two grids: debug flag 29 reads "30", while tally
// type 31 reads "31". Null and empty names are both covered for debug flags, whose name is a plain
// pointer.
TEST(MatrixSheetRules, FlagLabelsCountDebugFlagsFromOneAndTallyTypesFromZero)
{
    EXPECT_EQ(DebugFlagLabel(0, "Connects"), "01 - Connects");
    EXPECT_EQ(DebugFlagLabel(29, nullptr), "30");
    EXPECT_EQ(DebugFlagLabel(4, ""), "05");
    EXPECT_EQ(TallyFlagLabel(0, "Red"), "00 - Red");
    EXPECT_EQ(TallyFlagLabel(31, ""), "31");
}

// Covers both units and both ends of each range. In the first case 1500 ms shows as 1, and giving
// 1 back must leave 1500; in the second, 3 differs from the shown 1 and becomes 3000.
TEST(MatrixSheetRules, PushToTalkTimesShowSecondsAndKeepUneditedMilliseconds)
{
    struct Case
    {
        const char* name;
        uint32_t stored;
        bool seconds;
        int entered;  // 0: left as shown
        bool taken;
        uint32_t after;
    };
    const Case cases[] = {
        {"1500 ms shows 1 s and stays 1500 ms", 1500, true, -1, true, 1500},
        {"a changed value becomes whole seconds", 1500, true, 3, true, 3000},
        {"0 s is refused", 2000, true, 0, false, 2000},
        {"3601 s is refused", 2000, true, 3601, false, 2000},
        {"0 ms release delay is taken", 500, false, 0, true, 0},
        {"10001 ms release delay is refused", 500, false, 10001, false, 500},
    };
    for (const Case& c : cases)
    {
        // The case's value goes into slot 1 when it is shown in seconds and into slot 0, the
        // release delay, otherwise. The remaining slots just hold valid times.
        const std::array<uint32_t, 4> stored = {c.seconds ? 500u : c.stored, c.seconds ? c.stored : 2000u, 10000u, 60000u};
        std::vector<SPushToTalkTime> times = PushToTalkTimes(stored);
        SPushToTalkTime& time = times[c.seconds ? 1 : 0];
        const int shown = time.Shown();
        EXPECT_EQ(shown, c.seconds ? static_cast<int>(c.stored / 1000) : static_cast<int>(c.stored)) << c.name;
        // A negative `entered` gives the shown value back unchanged, as a page does when the user
        // leaves the field alone.
        EXPECT_EQ(time.Take(c.entered < 0 ? shown : c.entered), c.taken) << c.name;
        EXPECT_EQ(time.milliseconds, c.after) << c.name;
        // After an accepted entry the page must read that same number again: 3 is stored as 3000
        // and shows as 3. After a refusal the old value still shows.
        EXPECT_EQ(time.Shown(), c.taken && c.entered >= 0 ? c.entered : shown) << c.name << ": no second division";
    }
}

// The state starts with the palette colour of green, so it counts as following and moves to that
// of blue. Red does not match green's palette colour and comes back untouched, without a palette
// lookup.
TEST(MatrixSheetRules, TheHardwareColourFollowsTheBackgroundUntilItHasOneOfItsOwn)
{
    const ColorValue green = 0x0020E020, blue = 0x00E02020, red = 0x002020E0;
    const ColorValue greenHardware = LookupPaletteColor(green);
    // Masked to the lower 24 bits because the top byte plays no part in the rule.
    EXPECT_EQ(FollowBackground(greenHardware, green, blue) & 0xFFFFFF, LookupPaletteColor(blue) & 0xFFFFFF);
    EXPECT_EQ(FollowBackground(red, green, blue), red) << "a colour set apart stays";
}

// A blank inside a name is fine, while a name of blanks alone collapses to nothing and is refused.
// Forward and back slashes are both tried, since either one could lead out of the folder.
TEST(MatrixSheetRules, TraceFileNamesStayInTheTraceFolder)
{
    for (const char* plain : {"Trace.txt", "Trace", "my trace.log"})
        EXPECT_FALSE(RefuseTraceFileName(plain).has_value()) << plain;
    for (const char* refused : {"", "  ", "..", "../x.log", "/tmp/x.log", "sub/x.log", "a\\b.log"})
        EXPECT_TRUE(RefuseTraceFileName(refused).has_value()) << refused;
}

// "studio" passes while the Studio channel itself is being edited, but "news" fails in the same
// situation because it belongs to the other channel. With no edited channel, as for a new one,
// both existing names are taken.
TEST(MatrixSheetRules, AChannelNameMustDifferFromTheOthersInMoreThanCase)
{
    CTimeline_Channel studio, news;
    studio.SetName("Studio");
    news.SetName("News");
    const std::vector<const CTimeline_Channel*> all = {&studio, &news};
    struct Case
    {
        const char* name;
        const CTimeline_Channel* edited;
        bool ok;
    };
    const Case cases[] = {{"STUDIO", nullptr, false}, {"studio", &studio, true}, {"  ", nullptr, false},
                          {"Weather", nullptr, true}, {"news", &studio, false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsChannelNameAcceptable(c.name, all, c.edited), c.ok) << c.name;
}

// Row 2 is zero-based and shows as "03". The layer has no pool information, so the last cell is
// empty. Further down, index 2 is the port cell and index 6 the mode cell.
TEST(MatrixSheetRules, LayerRowsShowPortModeAndCounts)
{
    CmLayer layer;
    layer.SetName("Video");
    layer.SetShortName("VID");
    layer.SetSourceCount(64);
    layer.SetTargetCount(32);
    EXPECT_EQ(LayerRowCells(2, layer), (std::vector<std::string>{"03", "Video", "", "VID", "64", "32", "1:n", ""}));
    layer.SetVirtual(true);
    layer.SetSwitchBehavior(2);
    EXPECT_EQ(LayerRowCells(0, layer)[2], "-V-");
    EXPECT_EQ(LayerRowCells(0, layer)[6], "1:1 E");
    layer.SetAutomationEntryPoint(true);
    EXPECT_EQ(LayerRowCells(0, layer)[2], "-VA-");
}

// --- the sheet on the example studio, through the program's command --------------------------------

/// The example studio open in the editor.
class MatrixSheetTest : public sheet_test::ExampleEditorTest
{
protected:
    /// Runs the command; `answer` gets the open sheet.
    void RunSheet(uint32_t command, const std::function<void(CPropertySheet_Matrix&)>& answer)
    {
        // Set by the callback and checked after the command returns, so a sheet that never opened
        // fails the test instead of passing unnoticed.
        bool answered = false;
        // Queued before the command because OnCommand does not return until the sheet is closed;
        // the timer fires in the sheet's own event loop. That is also why capturing locals by
        // reference works here: they are still alive when the callback runs.
        QTimer::singleShot(0, [&] {
            auto* sheet = dynamic_cast<CPropertySheet_Matrix*>(Editor().SettingsSheet());
            ASSERT_NE(sheet, nullptr);
            answered = true;
            answer(*sheet);
            // Closes a sheet that `answer` left open, also when an ASSERT made it return early;
            // otherwise OnCommand would go on waiting.
            if (sheet->isVisible())
                sheet->reject();
        });
        EXPECT_TRUE(Editor().OnCommand(command));
        EXPECT_TRUE(answered);
    }
};

// Walks through one session: rename and resize the first layer, move rows, add a channel, try a
// duplicate, then confirm. The document is compared after OK, when the changes must have arrived
// together.
TEST_F(MatrixSheetTest, TheCommandOpensTheSheetOnTheExampleAndOkAppliesTheLayersAndChannels)
{
    ASSERT_TRUE(Editor().CreateMainFrame(false));
    const int layers = Root().GetLayerCount();
    ASSERT_GE(layers, 2);
    // Taken before the sheet opens, since the rows are swapped later and the name is then expected
    // in first place.
    const std::string secondName = GetLayerAt(Root(), 1)->GetName();
    RunSheet(editor_command::kDocumentProperties, [&](CPropertySheet_Matrix& sheet) {
        EXPECT_EQ(sheet.ActivePage(), EMatrixPage::Layers);
        auto* page = dynamic_cast<CPropertyPage_MatrixLayers*>(sheet.Page(EMatrixPage::Layers));
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(page->List()->topLevelItemCount(), layers);
        EXPECT_EQ(page->List()->topLevelItem(1)->text(1).toStdString(), secondName);
        // No row is selected yet, so there is nothing to edit; the button comes on with SelectRow
        // below.
        EXPECT_FALSE(page->EditButton()->isEnabled());
        snapshot_test::Save(sheet, "CPropertySheet_Matrix-layers");

        // Edit the first layer through its dialog: renamed, and "Outputs:" 0 is refused first.
        page->SelectRow(0);
        EXPECT_TRUE(page->EditButton()->isEnabled());
        // Stands in for the user in dialogs opened from the page. Its return value is what the
        // page sees as the dialog's result, so the page applies or drops the edit accordingly.
        SetSheetDialogRunner([](QDialog& dialog) {
            auto& layerDialog = dynamic_cast<CDialog_ModifyLayers&>(dialog);
            layerDialog.show();
            snapshot_test::Save(layerDialog, "CDialog_ModifyLayers");
            EXPECT_FALSE(layerDialog.VirtualBox()->isEnabled()) << "an existing layer keeps its kind";
            // The double blank is deliberate: the list must show "Video Main" afterwards, with the
            // blanks collapsed.
            layerDialog.NameEdit()->setText("Video  Main");
            layerDialog.OutputsEdit()->setText("0");
            // A refused OK leaves the dialog usable, so the corrected count can be confirmed in
            // the same run.
            EXPECT_FALSE(layerDialog.OnOK());
            layerDialog.OutputsEdit()->setText("12");
            EXPECT_TRUE(layerDialog.OnOK());
            return dialog.result();
        });
        page->EditButton()->click();
        EXPECT_EQ(page->List()->topLevelItem(0)->text(1).toStdString(), "Video Main");
        // Dn on the last row changes nothing; Up on row 1 swaps the first two.
        page->SelectRow(layers - 1);
        page->DownButton()->click();
        EXPECT_EQ(page->List()->topLevelItem(layers - 1)->text(0).toStdString(), QString::asprintf("%02d", layers).toStdString());
        page->SelectRow(1);
        // Moves the second layer above the renamed one. The selection has to move along from row 1
        // to row 0, or a second click on Up would act on the wrong layer.
        page->UpButton()->click();
        EXPECT_EQ(page->List()->topLevelItem(0)->text(1).toStdString(), secondName);
        EXPECT_EQ(page->SelectedRow(), 0) << "the moved entry stays selected";

        // A new channel with a duplicate name (in another case) cannot be confirmed.
        auto* channels = dynamic_cast<CPropertyPage_MatrixChannels*>(sheet.ShowPage(EMatrixPage::Channels));
        ASSERT_NE(channels, nullptr);
        SetSheetDialogRunner([](QDialog& dialog) {
            auto& channelDialog = dynamic_cast<CDialog_ModifyChannel&>(dialog);
            channelDialog.NameEdit()->setText("Studio West");
            EXPECT_TRUE(channelDialog.OkButton()->isEnabled());
            channelDialog.ColourButton()->SetColors({0xFF0000FF, 0xFF00FF00});
            channelDialog.show();
            snapshot_test::Save(channelDialog, "CDialog_ModifyChannel");
            // Returns Accepted without pressing OK; the page then takes the name and colours from
            // the dialog's fields.
            return static_cast<int>(QDialog::Accepted);
        });
        channels->NewButton()->click();
        // The list is one entry ahead of the document, because the new channel stays in the sheet
        // until OK.
        ASSERT_EQ(channels->List()->topLevelItemCount(), static_cast<int>(Root().GetTimelineChannels().GetCount()) + 1);
        // The name now collides with the channel just added, which is not in the document yet, so
        // the check has to look at the page's own list.
        SetSheetDialogRunner([](QDialog& dialog) {
            auto& channelDialog = dynamic_cast<CDialog_ModifyChannel&>(dialog);
            channelDialog.NameEdit()->setText("STUDIO WEST");
            EXPECT_FALSE(channelDialog.OkButton()->isEnabled()) << "a case-only duplicate";
            return static_cast<int>(QDialog::Rejected);
        });
        channels->NewButton()->click();
        snapshot_test::Save(sheet, "CPropertySheet_Matrix-channels");
        EXPECT_TRUE(sheet.OnOK());
    });
    // Shows that order and contents were both applied: the former second layer is first, and the
    // renamed one follows with its 12 outputs.
    EXPECT_EQ(GetLayerAt(Root(), 0)->GetName(), secondName);
    EXPECT_EQ(GetLayerAt(Root(), 1)->GetName(), "Video Main");
    EXPECT_EQ(GetLayerAt(Root(), 1)->GetTargetCount(), 12);
    // New channels are appended, so the added one is at the tail.
    auto* added = dynamic_cast<CTimeline_Channel*>(Root().GetTimelineChannels().GetTail());
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->GetName(), "Studio West");
    EXPECT_EQ(added->GetSecondColour(), 0xFF00FF00u) << "the new channel keeps its colours";
    EXPECT_TRUE(m_Document->IsModified());
}

// Builds the sheet directly over a settings record, without the command, so that the limit of 256
// can be reached without changing the example. The record is read while the sheet is open, and it
// follows deletions and additions at once, before any OK.
TEST_F(MatrixSheetTest, NewLayerStopsAt256AndADeletedRowEnablesItAgain)
{
    SSystemSettings settings = SSystemSettings::From(*m_Document, m_Shell.App());
    // Tops up whatever the example brings, so the test does not depend on its number of layers.
    while (settings.layers.size() < static_cast<size_t>(kMaxLayers))
        settings.layers.push_back(std::make_unique<CmLayer>());
    CPropertySheet_Matrix sheet(settings, m_Document.get(), false, m_Shell.App());
    auto* page = dynamic_cast<CPropertyPage_MatrixLayers*>(sheet.ShowPage(EMatrixPage::Layers));
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->NewButton()->isEnabled());
    page->SelectRow(3);
    page->DeleteButton()->click();
    // Exactly one question was asked; with it answered, the record drops from 256 to 255 layers
    // and New becomes available.
    ASSERT_EQ(m_Asked.size(), 1u);
    EXPECT_EQ(m_Asked[0], "Delete the selected Layer?");
    EXPECT_EQ(settings.layers.size(), static_cast<size_t>(kMaxLayers - 1));
    EXPECT_TRUE(page->NewButton()->isEnabled());

    // A new virtual layer shows as a tab whatever the dialog left.
    SetSheetDialogRunner([](QDialog& dialog) {
        auto& layerDialog = dynamic_cast<CDialog_ModifyLayers&>(dialog);
        EXPECT_TRUE(layerDialog.VirtualBox()->isEnabled()) << "a new layer can be made virtual";
        layerDialog.VirtualBox()->setChecked(true);
        EXPECT_TRUE(layerDialog.AutomationBox()->isEnabled());
        // Checking the virtual box switches the two options in opposite directions: the automation
        // box becomes available and the synchronize box does not.
        EXPECT_FALSE(layerDialog.SynchronizeBox()->isEnabled());
        // Unchecked on purpose: the finished layer must still be shown as a tab, so for a new
        // virtual layer the box does not decide.
        layerDialog.findChild<QCheckBox*>("showAsTab")->setChecked(false);
        layerDialog.NameEdit()->setText("Automation");
        EXPECT_TRUE(layerDialog.OnOK());
        return dialog.result();
    });
    page->NewButton()->click();
    EXPECT_EQ(settings.layers.back()->GetName(), "Automation");
    EXPECT_TRUE(settings.layers.back()->IsShownAsTab());
    // The addition brings the count back to 256, and the button goes off again.
    EXPECT_FALSE(page->NewButton()->isEnabled());
}

// Starts from a virtual layer that is an entry point with an empty rule mask, and clears just the
// virtual box. The dependent settings must go with it, or the layer would keep an entry point that
// an ordinary layer cannot have.
TEST_F(MatrixSheetTest, ClearingVirtualClearsTheEntryPointAndRestoresTheRuleMask)
{
    CmLayer layer(&Root().GetCommissioner());
    layer.SetVirtual(true);
    layer.SetAutomationEntryPoint(true);
    layer.SetInboundRuleMask(0);
    CDialog_ModifyLayers dialog(&layer, true, &Root());
    // The box is derived from the mask: an inbound rule mask of 0 shows as checked.
    EXPECT_TRUE(dialog.SuppressBox()->isChecked());
    EXPECT_EQ(dialog.TypeList()->currentText().toStdString(), "<Not Specified>");
    // "<Edit...>" opens the pool editor; closed without a pool order, the type is none.
    bool edited = false;
    SetSheetDialogRunner([&](QDialog& editor) {
        // Records that the dialog opened was really the pool editor; the rejection then plays the
        // user closing it.
        edited = dynamic_cast<CPropertySheet_PoolEditor*>(&editor) != nullptr;
        return int(QDialog::Rejected);
    });
    dialog.TypeList()->setCurrentIndex(0);
    // QComboBox emits `activated` for a choice by the user, not for setCurrentIndex, so the signal
    // has to be sent by hand for the dialog to react.
    Q_EMIT dialog.TypeList()->activated(0);
    EXPECT_TRUE(edited);
    EXPECT_EQ(dialog.TypeList()->currentText().toStdString(), "<Not Specified>");
    dialog.VirtualBox()->setChecked(false);
    EXPECT_FALSE(dialog.AutomationBox()->isEnabled());
    EXPECT_TRUE(dialog.OnOK());
    EXPECT_FALSE(layer.IsVirtual());
    EXPECT_FALSE(layer.IsAutomationEntryPoint());
    // Every bit of the 64-bit mask is set again, in place of the 0 it started with.
    EXPECT_EQ(layer.GetInboundRuleMask(), ~uint64_t{0});
}

// Contrasts two kinds of debug switches on the same page: the current flags act the moment they
// are clicked and survive Cancel, while the start-up flags are a setting and wait for OK.
TEST_F(MatrixSheetTest, WithoutAConfigurationTheSheetHasTwoPagesAndADebugFlagStaysOnAfterCancel)
{
    ASSERT_TRUE(Editor().CreateMainFrame(false));
    m_Document->OnCloseDocument();
    // The example document is closed and replaced by an empty one, which leaves the program
    // without a configuration; the next check makes sure of it.
    m_Document = std::make_unique<CMatrix_Document>(document_test::OptionsFor(m_Folder.Path()));
    ASSERT_EQ(GetMatrixDocument(), nullptr);
    // The flags are global to the process, so they are saved here and put back at the end, or
    // later tests would run with flag 20 on.
    const uint32_t before = g_DebugFlags.load();
    constexpr int kFlag = 20;
    // Off first, so that the single click below is known to turn it on.
    SetDebugFlag(kFlag, false);
    RunSheet(editor_command::kSystemProperties, [&](CPropertySheet_Matrix& sheet) {
        // The two entries are the system and debug categories; the matrix category needs a
        // configuration.
        EXPECT_EQ(sheet.Navigation()->topLevelItemCount(), 2);
        EXPECT_EQ(sheet.ActivePage(), EMatrixPage::Debug);
        auto* debug = dynamic_cast<CPropertyPage_MatrixDebug*>(sheet.Page(EMatrixPage::Debug));
        ASSERT_NE(debug, nullptr);
        EXPECT_TRUE(debug->Current(0)->text().startsWith("01")) << "numbered from 01";
        debug->Current(kFlag)->click();
        EXPECT_TRUE(g_DebugFlags.load() & (1u << kFlag)) << "at once";
        debug->Startup(kFlag)->click();
        EXPECT_EQ(sheet.ShowPage(EMatrixPage::Layers), nullptr) << "no configuration, no layers";
        snapshot_test::Save(sheet, "CPropertySheet_Matrix-no-configuration");
        sheet.reject();
    });
    EXPECT_TRUE(g_DebugFlags.load() & (1u << kFlag)) << "the flag stays on after Cancel";
    // 64 is the fallback passed to the lookup. Getting it back shows that the click on the
    // start-up box stored no other value.
    EXPECT_EQ(m_Shell.App().GetProfileInt(CApplication::kSettings, "Startup Debug Flags", 64), 64)
        << "Cancel leaves the start-up flags";
    SetDebugFlags(before);
}

// Follows a retention limit from the spin box to its effect on disk: the running log has to apply
// it when the sheet is confirmed, without a restart.
TEST_F(MatrixSheetTest, ARetentionLimitSetInTheSheetReachesTheRunningDailyLogAtOk)
{
    ASSERT_TRUE(Editor().CreateMainFrame(false));
    const std::filesystem::path folder = GetDailyLog().GetFolder();
    std::filesystem::create_directories(folder);
    const std::filesystem::path old = folder / "Old day.log";
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the sheet runs.
    std::ofstream(old) << "a day long past\r\n";
    // The log file is 50 days old by the clock from here on.
    ScopedFakeClock clock(GetPreciseTime() + 50ull * 24 * 3600 * kTicksPerSecond);
    // The order matters: 60 days must keep the 50-day-old file so that 45 can then remove it. The
    // other way round, nothing would be left for the second pass.
    for (const int days : {60, 45})
    {
        RunSheet(editor_command::kDocumentProperties, [&](CPropertySheet_Matrix& sheet) {
            auto* logging = dynamic_cast<CPropertyPage_MiscSettings*>(sheet.ShowPage(EMatrixPage::Logging));
            ASSERT_NE(logging, nullptr);
            logging->Retention(0)->setValue(days);
            if (days == 45)
                snapshot_test::Save(sheet, "CPropertySheet_Matrix-logging");
            EXPECT_TRUE(sheet.OnOK());
        });
        EXPECT_EQ(m_Shell.App().GetLogRetentionDays(), days);
        EXPECT_EQ(std::filesystem::exists(old), days == 60) << days << " days";
    }
}

// Takes push-to-talk times, state colours and tally flags through the sheet in two steps: OK
// writes into the settings record, and OnSystemSettings then carries the record into the
// configuration.
TEST_F(MatrixSheetTest, PushToTalkAndTallyPagesWriteTheConfigurationAtOk)
{
    Root().SetPortHistoryWindows({1500, 2000, 10000, 60000});
    // The hardware colour is set to the palette colour of the green background, so the state
    // starts out as one that follows.
    Root().SetKindColors(0, 0xFF000000, 0xFF20E020, LookupPaletteColor(0x0020E020));
    // The record is filled from the document, so the times and colours have to be set on the root
    // before this line.
    SSystemSettings settings = SSystemSettings::From(*m_Document, m_Shell.App());
    settings.tallyMask = 0x3;
    CPropertySheet_Matrix sheet(settings, m_Document.get(), false, m_Shell.App());
    auto* ptt = dynamic_cast<CPropertyPage_PushToTalk*>(sheet.ShowPage(EMatrixPage::PushToTalk));
    ASSERT_NE(ptt, nullptr);
    EXPECT_EQ(ptt->Time(1)->value(), 2);
    // "normal" from green to blue: the hardware colour follows; then set apart, it stays.
    ptt->Software(0)->SetColors({0xFF000000, 0xFFE02020});
    ptt->OnSoftwareChosen(0);
    EXPECT_EQ(ptt->Hardware(0)->GetBkColor() & 0xFFFFFF, LookupPaletteColor(0x00E02020) & 0xFFFFFF);
    ptt->Hardware(0)->SetBkColor(0xFF2020E0);
    ptt->OnHardwareChosen(0);
    // The hardware colour no longer matches the palette colour of the previous background, so this
    // further change must leave it alone.
    ptt->Software(0)->SetColors({0xFF000000, 0xFF20E0E0});
    ptt->OnSoftwareChosen(0);
    EXPECT_EQ(ptt->Hardware(0)->GetBkColor(), 0xFF2020E0u);
    // Zero is valid for the release delay alone; the other three times start at 1 second.
    ptt->Time(0)->setValue(0);  // 0 ms release delay
    snapshot_test::Save(sheet, "CPropertySheet_Matrix-ptt");
    auto* tally = dynamic_cast<CPropertyPage_MatrixTally*>(sheet.ShowPage(EMatrixPage::Tally));
    ASSERT_NE(tally, nullptr);
    EXPECT_TRUE(tally->Flag(0)->text().startsWith("00"));
    // Flags 0 and 1 are locked on this page although both are set in the mask, so OK must carry
    // them over instead of clearing them.
    EXPECT_FALSE(tally->Flag(0)->isEnabled());
    EXPECT_FALSE(tally->Flag(1)->isEnabled());
    tally->Flag(5)->click();
    ASSERT_TRUE(sheet.OnOK());
    // Clicking flag 5 adds 0x20 to the 0x3 already there, which makes 0x23.
    EXPECT_EQ(settings.tallyMask, 0x23) << "flags 0 and 1 keep their value";
    m_Document->OnSystemSettings(settings, m_Shell.App());
    // The edited delay arrives as 0, while the untouched times come through as 2000 and 10000 ms.
    EXPECT_EQ(Root().GetPortHistoryWindows()[0], 0u);
    EXPECT_EQ(Root().GetPortHistoryWindows()[1], 2000u);
    EXPECT_EQ(Root().GetPortHistoryWindows()[2], 10000u);
    EXPECT_EQ(Root().GetKindColors(0).palette & 0xFFFFFF, 0x2020E0u);
    EXPECT_EQ(Root().GetSystemTallyFlags(), 0x23);
}

// Drives the two wizard pages by Next, Back and OK. Zero counts in the record stand for not chosen
// yet and are shown as the proposal of 1000.
TEST_F(MatrixSheetTest, TheWizardProposes1000SignalsAndFinishesOnTheLayersPage)
{
    SSystemSettings settings = SSystemSettings::From(*m_Document, m_Shell.App());
    settings.sourceCount = 0;
    settings.targetCount = 0;
    // An unusual value, so that finding 77 on the page proves it came from the record and not from
    // a default.
    settings.logRetentionDays = 77;
    CPropertySheet_Matrix wizard(settings, m_Document.get(), true, m_Shell.App());
    // The wizard has no category tree; its pages are reached by Next and Back.
    EXPECT_EQ(wizard.Navigation(), nullptr);
    auto* first = dynamic_cast<CPropertyPage_MatrixSettings*>(wizard.Page(EMatrixPage::Settings));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Sources()->value(), 1000);
    EXPECT_EQ(first->Targets()->value(), 1000);
    EXPECT_EQ(first->findChild<QSpinBox*>("retention0")->value(), 77) << "the last-used limits";
    // Back on the first page and Next on the last both return false and must not move the wizard.
    EXPECT_FALSE(wizard.Back());
    first->Sources()->setValue(24);
    wizard.show();
    snapshot_test::Save(wizard, "CPropertySheet_Matrix-wizard");
    ASSERT_TRUE(wizard.Next());
    EXPECT_EQ(wizard.ActivePage(), EMatrixPage::Layers);
    EXPECT_FALSE(wizard.Next());
    EXPECT_TRUE(wizard.OnOK());
    EXPECT_EQ(settings.sourceCount, 24);
    // The proposal was never touched, yet it has to be stored like an entered value; otherwise the
    // record would keep its 0.
    EXPECT_EQ(settings.targetCount, 1000);
}

}  // namespace matrix_sheet_test
