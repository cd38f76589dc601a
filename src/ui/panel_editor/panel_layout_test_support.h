// The panel layout's test host and fixture: a host that records what the layout asks of its
// window, and a configuration root with one panel of keys in a row.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/matrix.h"
#include "panels/model/panel.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_services.h"
#include "ui/panel_editor/panel_layout.h"

namespace panel_layout_test_support {

/// What the layout asked of its window.
class RecordingHost final : public IPanelLayoutHost
{
public:
    void InvalidateRect(const SScreenRect& rect) override { rects.push_back(rect); }
    void InvalidateAll() override { ++fullRepaints; }
    void ScrollSizeChanged() override { ++scrollChanges; }
    // The pane must lie in 0 to 6: the array has seven entries and operator[] checks nothing. A
    // later text for the same pane replaces the earlier one.
    void SetStatusText(int pane, const std::string& text) override { panes[static_cast<size_t>(pane)] = text; }
    void ShowProperties(CMatrix_Component* object) override { shown.push_back(object); }
    void OpenPropertyBox(CMatrix_Component* object) override { opened.push_back(object); }
    void CloseFrame() override { ++closes; }
    void PageTabsChanged() override { ++tabRebuilds; }
    void UpdateOtherViews(int32_t hint, CObject* object) override { told.emplace_back(hint, object); }
    EMessageAnswer Ask(const SUserMessage& message) override
    {
        questions.push_back(message.text);
        // The test's own answer wins, then the unattended one, then the message's default. With
        // answer unset, unattendedAnswer No and defaultAnswer Yes, the result is No.
        return answer.value_or(message.unattendedAnswer.value_or(message.defaultAnswer));
    }
    void Report(const std::string& text) override { reports.push_back(text); }
    std::optional<std::string> EditPageName(const std::string&) override { return pageName; }
    std::optional<std::string> ChoosePictureFile() override { return pictureFile; }
    std::optional<SPanelTypeChoice> ChoosePanelLayout(int32_t width, int32_t height, const std::string& name) override
    {
        layoutAsked.push_back({width, height, name});
        return layoutChoice;
    }
    void ShowMenu(const std::vector<SGotoMenuEntry>& entries, int, int) override { menus.push_back(entries); }
    // One-shot timers on a fake clock: Advance fires those that fall due.
    void StartTimer(int32_t id, int milliseconds) override { timers[id] = now + milliseconds; }
    void StopTimer(int32_t id) override { timers.erase(id); }
    // Moves the clock in one step, then walks the timers in order of id, not of due time; one due
    // exactly now fires. With timer 1 due at 300 and timer 2 due at 100, Advance(300) from 0 fires
    // 1 before 2, and both see now as 300.
    void Advance(int milliseconds, CPanelLayout& layout)
    {
        now += milliseconds;
        for (auto due = timers.begin(); due != timers.end();)
        {
            const int32_t id = due->first;
            if (due->second > now)
            {
                ++due;
                continue;
            }
            // Erased before the callback, so that OnTimer can start the same id again without
            // losing the new entry.
            timers.erase(due);
            layout.OnTimer(id);
            // OnTimer may start or stop timers, so the walk resumes from the id and not from an
            // old iterator. A restarted id waits for the next Advance; a higher id started with 0
            // ms still fires in this pass.
            due = timers.upper_bound(id);
        }
    }
    bool IsTimerRunning(int32_t id) const { return timers.count(id) != 0; }
    bool EditPageItemProperties(SPageItemProperties& properties) override
    {
        // Recorded before the overwrite below, so the list holds what the layout offered and not
        // what the test replied.
        itemPropertiesAsked.push_back(properties);
        if (!itemProperties)
            return false;
        properties = *itemProperties;
        return true;
    }
    std::optional<SKeyPictureEdit> EditKeyPicture(const SConsolePictureStart& start) override
    {
        picturesAsked.push_back(start);
        return pictureEdit;
    }
    std::optional<std::vector<int32_t>> ChooseCopyStyle() override
    {
        ++copyStyleAsked;
        return copyStyle;
    }
    std::optional<std::string> EditSpecialCommands(const std::string& stored) override
    {
        specialCommandsShown.push_back(stored);
        return specialCommands;
    }
    std::optional<SNewKeysChoice> ChooseNewKeys(int32_t maximum, bool canDelete) override
    {
        newKeysAsked.emplace_back(maximum, canDelete);
        return newKeys;
    }
    std::vector<std::pair<int32_t, bool>> newKeysAsked;
    // The optionals are the test's prepared replies; one left unset reaches the layout as an empty
    // optional.
    std::optional<SNewKeysChoice> newKeys;
    int copyStyleAsked = 0;
    std::vector<std::string> specialCommandsShown;
    std::optional<std::string> specialCommands;
    std::optional<std::vector<int32_t>> copyStyle;
    std::vector<SConsolePictureStart> picturesAsked;
    std::optional<SKeyPictureEdit> pictureEdit;
    std::vector<SPageItemProperties> itemPropertiesAsked;
    std::optional<SPageItemProperties> itemProperties;

    int tabRebuilds = 0;
    std::vector<std::pair<int32_t, CObject*>> told;
    std::optional<EMessageAnswer> answer;
    std::vector<std::string> questions;
    std::vector<std::string> reports;
    std::optional<std::string> pageName;
    std::optional<std::string> pictureFile;
    std::vector<std::vector<SGotoMenuEntry>> menus;
    struct SLayoutAsked
    {
        int32_t width;
        int32_t height;
        std::string name;
    };
    std::vector<SLayoutAsked> layoutAsked;
    std::optional<SPanelTypeChoice> layoutChoice;
    std::vector<SScreenRect> rects;
    int fullRepaints = 0;
    int scrollChanges = 0;
    std::array<std::string, 7> panes;
    std::vector<CMatrix_Component*> shown;
    std::vector<CMatrix_Component*> opened;
    int closes = 0;
    int64_t now = 0;
    std::map<int32_t, int64_t> timers;  // id -> due time (ms)
};

/// A configuration root with one panel of `keys` keys, each 80 x 56 in a row from (32, 32).
class PanelLayoutTest : public ::testing::Test
{
protected:
    // Puts empty root services in place while the other members are built, so m_Root is
    // constructed under them. The body then restores the previous services before it installs the
    // panel services.
    PanelLayoutTest() : m_PreviousRoot(SetMatrixRootServices({}))
    {
        SetMatrixRootServices(m_PreviousRoot);
        InstallPanelServices();
    }
    // This body runs before the members are destroyed, so m_Layout, m_Host and m_Root go in that
    // order with the previous root services in place.
    ~PanelLayoutTest() override { SetMatrixRootServices(m_PreviousRoot); }

    // Keys sit 84 apart, 80 wide with a gap of 4: key 2 spans 200 to 280. GetItem(i) is used
    // unchecked, so the panel must have at least `keys` items.
    CPanel* MakePanel(int32_t keys, int32_t pages, int32_t width = 984, int32_t height = 176)
    {
        CPanel* panel = CPanel::CreateNew(&m_Root.GetCommissioner());
        m_Root.GetPanels().AddTail(panel);
        panel->SetPanelNumber(7);
        panel->SetName("Desk");
        panel->SetPageCount(pages);
        panel->SetSize(width, height);
        for (int32_t i = 0; i < keys; ++i)
            panel->GetItem(i)->SetRect({32 + 84 * i, 32, 32 + 84 * i + 80, 32 + 56});
        m_Layout.SetPanel(panel, nullptr);
        return panel;
    }
    static SScreenRect Rect(const CPanel_Item* key) { return CPanelLayout::KeyRect(*key); }

    // Must stay the first member, since its initialiser swaps the services before m_Root is built.
    // m_Host likewise has to precede m_Layout, which is constructed from it.
    CMatrix_RootServices m_PreviousRoot;
    CMatrix m_Root;
    RecordingHost m_Host;
    CPanelLayout m_Layout{m_Host};
};

}  // namespace panel_layout_test_support
