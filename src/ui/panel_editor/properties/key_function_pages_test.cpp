/*
 * Drives the key function pages through the property box: a key of a given function is shown, its
 * page's controls are clicked or dropped on, and the bits or attachment reaching the model are
 * checked. Show() prepares the fixture's one key and fetches the page by class name. Where a test
 * writes straight to the key, the page reloads before its controls are read. Drops go through the
 * shared drag list and are checked after a Drain().
 */
#include "ui/panel_editor/properties/key_function_pages.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/editor/editor_test_support.h"
#include "document/drag_components.h"
#include "model/signal.h"
#include "panels/model/key_function.h"
#include "panels/model/page_items.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_test_support.h"

namespace key_function_pages_test {

using namespace key_function;

class KeyFunctionPagesTest : public panel_test::PanelFixture
{
protected:
    // The application comes first because Qt widgets cannot be made without one, and the pages are
    // registered before the box is fetched so that GetPage() can find them by name.
    KeyFunctionPagesTest()
    {
        editor_test::App();
        RegisterObjectPropertyPages();
        m_Panel = MakePanel(1, "Desk", 1, 2);
        m_Key = Key(m_Panel, 0);
        m_Box = CDialog_ObjectProperties::Get(true);
    }
    // This body runs before the base fixture's destructor, so the box is destroyed before that
    // destructor runs. The drag list and the box are reached through static calls and would
    // otherwise carry over into the next test.
    ~KeyFunctionPagesTest() override
    {
        ClearDragComponents();
        CDialog_ObjectProperties::Destroy();
        editor_test::Drain();
    }
    /// The key with `function`, shown in the box; its page of `pageClass`.
    template <class Page>
    Page* Show(int32_t function)
    {
        // The key leaves the box before its function changes, so the last SetObject() goes from no
        // object to the key and the page loads the new function.
        m_Box->SetObject(nullptr, nullptr);
        m_Key->SetFunction(eeKey_Blank);
        m_Key->SetFunction(function);
        m_Box->SetObject(nullptr, m_Key);
        // The cast gives null when the box has no page of that name or it is of another type; the
        // tests assert on this.
        return dynamic_cast<Page*>(m_Box->GetPage(Page::kClassName));
    }

    CPanel* m_Panel = nullptr;
    CPanel_Button* m_Key = nullptr;
    CDialog_ObjectProperties* m_Box = nullptr;
};

TEST_F(KeyFunctionPagesTest, EachPagesBoxesWriteTheirBitsIntoTheKey)
{
    // The argument is a null pointer used for its type alone. The inner lambda reads the key's
    // function when it is called, so it picks up what the loop has just set.
    const auto page = [this](auto* tag) {
        using Page = std::remove_pointer_t<decltype(tag)>;
        return [this] { return static_cast<CKeyFunctionPage*>(Show<Page>(m_Key->GetFunction())); };
    };
    // No bit listed here is inverted, so a checked box means a set bit. eeKey_Source appears twice
    // because two different pages are tested with it.
    const std::pair<int32_t, std::pair<std::function<CKeyFunctionPage*()>, const SBit*>> cases[] = {
        {eeKey_Take, {page((CDialog_ObjectProperty_Take*)nullptr), &kSelectPreviousSource}},
        {eeKey_MultiTargetFromSource, {page((CDialog_ObjectProperty_MultiTargetFromSource*)nullptr), &kAddDeselected}},
        {eeKey_MultiTarget, {page((CDialog_ObjectProperty_MultiTarget*)nullptr), &kDisplayDeselected}},
        {eeKey_LockTarget, {page((CDialog_ObjectProperty_Lock*)nullptr), &kOtherPanelsOnly}},
        {eeKey_InduceLabelText, {page((CDialog_ObjectProperty_InduceLabel*)nullptr), &kNoLabelHeader}},
        {eeKey_Source, {page((CDialog_ObjectProperty_Extra*)nullptr), &kExecuteWhenPressed}},
        {eeKey_Target, {page((CDialog_ObjectProperty_Extra*)nullptr), &kSuppressTakeTarget}},
        {eeKey_Source, {page((CDialog_ObjectProperty_Attachment*)nullptr), &kAttachmentState}},
    };
    for (const auto& [function, shown] : cases)
    {
        SCOPED_TRACE(shown.second->text);
        m_Key->SetFunction(eeKey_Blank);
        m_Key->SetFunction(function);
        CKeyFunctionPage* p = shown.first();
        ASSERT_NE(p, nullptr);
        QCheckBox* box = p->BoxOf(*shown.second);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isEnabled());
        EXPECT_FALSE(box->isChecked());
        box->click();
        EXPECT_TRUE(IsSet(*m_Key, *shown.second));
        EXPECT_TRUE(box->isChecked());
        // The second click must undo the first, which also shows that the reload after the first
        // store left the box checked.
        box->click();
        EXPECT_FALSE(IsSet(*m_Key, *shown.second));
    }
}

TEST_F(KeyFunctionPagesTest, LockRadiosViewOnlyAndTheExtraBoxesFollowTheKey)
{
    auto* lock = Show<CDialog_ObjectProperty_Lock>(eeKey_LockTarget);
    ASSERT_NE(lock, nullptr);
    // 0x3000 is the mode of radio 3; 0x600 sets bits 9 and 10, which belong to check boxes and
    // must survive a mode change.
    m_Key->SetParameter(0x3000 | 0x600);
    lock->UpdatePage();
    EXPECT_TRUE(lock->Radio(3)->isChecked());
    m_Key->SetParameter(0x4000 | 0x600);
    lock->UpdatePage();
    EXPECT_TRUE(lock->Radio(3)->isChecked()) << "an unknown mode leaves the radios";
    lock->Radio(1)->click();
    EXPECT_EQ(m_Key->GetParameter(), 0x2000u | 0x600) << "a valid mode, bits 9..11 kept";

    auto* multi = Show<CDialog_ObjectProperty_MultiTarget>(eeKey_MultiTarget);
    ASSERT_NE(multi, nullptr);
    // The bit is written behind the page's back; the reload that follows the click on View Only
    // brings it into the box.
    m_Key->SetParameterBits(kAllowDeselecting.mask);
    multi->BoxOf(kViewOnly)->click();
    EXPECT_FALSE(multi->BoxOf(kAllowDeselecting)->isEnabled());
    EXPECT_TRUE(multi->BoxOf(kAllowDeselecting)->isChecked()) << "disabled but shown as stored";

    auto* extra = Show<CDialog_ObjectProperty_Extra>(eeKey_Escape);
    ASSERT_NE(extra, nullptr);
    EXPECT_FALSE(extra->BoxOf(kDeselectActive)->isEnabled());
    // A blind source can toggle with the previous source but cannot execute when pressed, so this
    // one key shows both outcomes.
    extra = Show<CDialog_ObjectProperty_Extra>(eeKey_BlindSource);
    EXPECT_TRUE(extra->BoxOf(kTogglePrevious)->isEnabled());
    EXPECT_FALSE(extra->BoxOf(kExecuteWhenPressed)->isEnabled());

    auto* induce = Show<CDialog_ObjectProperty_InduceLabel>(eeKey_InduceLabelText);
    ASSERT_NE(induce, nullptr);
    EXPECT_TRUE(induce->InduceList()->currentText().startsWith("08 - ")) << "parameter 0 shows column 8";
    EXPECT_TRUE(induce->DisplayList()->currentText().startsWith("01 - ")) << "flags 0 show column 1";
    const int five = induce->InduceList()->findText("05 - ", Qt::MatchStartsWith);
    ASSERT_GE(five, 0);
    // Qt emits activated() for a user's choice and not for setCurrentIndex(), so the signal is
    // raised by hand with the entry's index; the page must turn that index into column 5.
    Q_EMIT induce->InduceList()->activated(five);
    EXPECT_EQ(m_Key->GetParameter() & 0x3F, 5u);
}

TEST_F(KeyFunctionPagesTest, TheAttachmentZoneTakesADropForKeysAndTextItems)
{
    CmSignal* camera = MakeSource("Camera 1");
    auto* attachment = Show<CDialog_ObjectProperty_Attachment>(eeKey_Take);
    ASSERT_NE(attachment, nullptr);
    EXPECT_FALSE(attachment->GetDrop()->isEnabled()) << "a TAKE key takes no attachment";

    attachment = Show<CDialog_ObjectProperty_Attachment>(eeKey_Source);
    EXPECT_TRUE(attachment->GetDrop()->isEnabled());
    AddDragComponent(camera, CPanel_Button::eeAttach_PreferSource);
    std::deque<SDraggedComponent> dragged = DraggedComponents();
    ASSERT_TRUE(attachment->GetDrop()->OnDrop(dragged));
    ClearDragComponents();
    editor_test::Drain();  // the zone posts its change
    EXPECT_EQ(m_Key->GetAttachment(), camera);

    // A text item: no state box, any component.
    CPanel_Page* page = m_Panel->GetPage(0);
    ASSERT_NE(page, nullptr);
    auto* text = new CPanelPageItem_Text(page, {40, 40, 200, 80}, eePageItem_Text);  // the page owns it
    m_Box->SetObject(nullptr, text);
    // isVisibleTo() tells whether the box would show if the page did, so the check holds without a
    // window on screen.
    EXPECT_FALSE(attachment->BoxOf(kAttachmentState)->isVisibleTo(attachment));
    // The tag is 0 here, unlike the source preference used for the key: a text item takes the
    // component without looking at a tag.
    AddDragComponent(camera, 0);
    dragged = DraggedComponents();
    ASSERT_TRUE(attachment->GetDrop()->OnDrop(dragged));
    ClearDragComponents();
    editor_test::Drain();
    EXPECT_EQ(text->GetAttachment(), camera);
}

}  // namespace key_function_pages_test
