/*
 * Carries out the panel commands on a configuration document: create, copy, replace, edit, delete,
 * and open after load. Settings travel as an SPanelProperties value that is read from one panel
 * and applied to another. The list itself changes only in the helpers Append and Remove, which
 * hold the engine lock exclusively for that step. New panels and copies get their settings before
 * Append makes them visible to anyone walking the list.
 */
#include "panels/model/panel_commands.h"

#include "app/user_interface.h"
#include "core/read_write_lock.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "panels/model/panel.h"
#include "panels/model/panel_types.h"
#include "panels/runtime/panel_context.h"

const char* const kStringDeletePanel = "Soll das selektierte Bedienteil gel\xC3\xB6scht werden?";

namespace panel_commands_detail {

/// View hints of the panel list.
constexpr int32_t kHintPanelsChanged = 5;
constexpr int32_t kHintPanelDeleting = 37;

constexpr char kAutoOpen[] = "Auto";

// Only the list change needs the lock; the id, the modified flag and the view update follow once
// it is released.
void Append(CMatrix_Document& document, CPanel* panel)
{
    {
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        document.GetMatrix().GetPanels().AddTail(panel);
    }
    panel->EnsurePanelId();
    document.SetModifiedFlag(true);
    panel->UpdateAllViews(nullptr, kHintPanelsChanged, nullptr);
}

void Remove(CMatrix_Document& document, CPanel* panel)
{
    // Views hear of the deletion while the panel is still listed and still has its number.
    panel->UpdateAllViews(nullptr, kHintPanelDeleting, panel);
    // Has to come before the release below, so that a device letting go already sees a panel that
    // is not live and does not bind it again.
    panel->SetPanelNumber(CPanel::kDeletedNumber);
    {
        // No delivery or tick runs while the lock is held: the devices bound to the panel let go
        // (and say so) before it leaves the list, instead of a pause for their ticks to notice.
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        if (CPanel_Context* context = panel->PeekContext())
            context->ReleaseReflectTargets();
        document.GetMatrix().GetPanels().Remove(panel);
    }
    panel->Delete();  // parked: a pointer still held elsewhere reads a live object until the purge
    document.SetModifiedFlag(true);
}

}  // namespace panel_commands_detail

// The literals are split after the hex escapes because the "c" of "chten" and the "b" of
// "berschreiben" are hex digits and would be read as part of the escape.
const char* const kStringPanelNumberExists =
    "Es existiert bereits ein Bedienteil mit der selben Nummer wie der die Sie laden wollen.\r\r"
    "M\xC3\xB6" "chten Sie das existierende Bedienteil \xC3\xBC" "berschreiben?";

SPanelProperties SPanelProperties::From(const CPanel& panel)
{
    SPanelProperties properties;
    properties.number = panel.GetPanelNumber();
    properties.name = panel.GetName();
    // Only whether the text is empty is kept, so any other text turns into "Auto" when the
    // properties are applied.
    properties.autoOpen = !panel.GetAutoOpen().empty();
    properties.quickStartGroup = panel.GetQuickStartGroup();
    properties.dimAfter = panel.GetDimAfter();
    properties.idleAfter = panel.GetIdleAfter();
    properties.encoderOffset = panel.GetEncoderOffset();
    properties.encoderLedOffset = panel.GetEncoderLedOffset();
    properties.switchOnPress = panel.IsSwitchOnPress();
    properties.softPanelRendersLabels = panel.SoftPanelRendersLabels();
    properties.allowSoftPanelKeys = panel.AllowsSoftPanelKeys();
    properties.selectionStyle = panel.GetSelectionStyle();
    properties.iconColor = panel.GetIconColor();
    properties.icon = panel.GetIcon();
    properties.joined = panel.HasJoins();
    // The first join is looked up under the panel's number plus one: 5 for panel 4.
    properties.splitAfter = panel.GetJoinKeys(panel.GetPanelNumber() + 1);
    for (int i = 0; i < 3; ++i)
        properties.scriptRegisters[i] = panel.GetScriptRegister(i);
    properties.mimicEnable = panel.GetMimicEnable();
    return properties;
}

void SPanelProperties::ApplyTo(CPanel& panel) const
{
    panel.SetPanelNumber(number);
    panel.SetName(name);
    panel.SetAutoOpen(autoOpen ? panel_commands_detail::kAutoOpen : "");
    panel.SetQuickStartGroup(quickStartGroup);
    panel.SetDimAfter(dimAfter);
    panel.SetIdleAfter(idleAfter);
    panel.SetEncoderOffsets(encoderOffset, encoderLedOffset);
    panel.SetSwitchOnPress(switchOnPress);
    panel.SetSoftPanelRendersLabels(softPanelRendersLabels);
    panel.SetAllowSoftPanelKeys(allowSoftPanelKeys);
    panel.SetSelectionStyle(selectionStyle);
    panel.SetIconColor(iconColor);
    panel.SetIcon(icon);
    // SetJoin runs only when something differs: with a first join of 51 keys, a splitAfter of 51
    // leaves the joins alone, while 40 calls SetJoin(40).
    if (!joined)
        panel.ClearJoins();
    else if (!panel.HasJoins() || panel.GetJoinKeys(number + 1) != splitAfter)
        panel.SetJoin(splitAfter);
    for (int i = 0; i < 3; ++i)
        panel.SetScriptRegister(i, scriptRegisters[i]);
    panel.SetMimicEnable(mimicEnable);
}

CPanel* NewPanel(CMatrix_Document& document, const SPanelProperties& properties, const SPanelTypeChoice& layout)
{
    CPanel* panel = CPanel::CreateNew(&document.GetCommissioner());
    properties.ApplyTo(*panel);
    panel->ApplyPanelType(layout);
    // Zero keeps whatever join the properties set; a joined type overrides it, as 2xKRP51 does
    // with 51 keys.
    if (const int32_t keys = JoinKeysOfPanelType(layout.type))
        panel->SetJoin(keys);
    // The layout is built before the panel is listed, so no engine lock is needed for it.
    panel->UpdateLayout(false);
    panel_commands_detail::Append(document, panel);
    return panel;
}

bool DeletePanel(CMatrix_Document& document, CPanel* panel, bool ask, IUserInterface* ui)
{
    // Checked before the question, so nobody is asked about a panel that has already left the
    // list.
    if (!panel || !document.GetMatrix().GetPanels().Contains(panel))
        return false;
    if (ask && !ConfirmYesNo(ui, kStringDeletePanel))
        return false;
    panel_commands_detail::Remove(document, panel);
    // The panel can still send this hint after leaving the list because its deletion is deferred.
    panel->UpdateAllViews(nullptr, panel_commands_detail::kHintPanelsChanged, nullptr);
    return true;
}

CPanel* InsertPanelCopy(CMatrix_Document& document, CPanel& source, IUserInterface* ui,
                        const std::function<bool(SPanelProperties&)>& edit)
{
    CMatrix& root = document.GetMatrix();
    if (CPanel* existing = FindPanelOwningNumber(root, source.GetPanelNumber()))
    {
        SUserMessage question;
        question.title = "Morvantis";
        question.text = kStringPanelNumberExists;
        question.buttons = EMessageButtons::YesNoCancel;
        question.icon = EMessageIcon::Question;
        question.defaultAnswer = EMessageAnswer::Yes;
        // Nobody to ask: nothing is overwritten and nothing inserted.
        question.unattendedAnswer = EMessageAnswer::Cancel;
        const EMessageAnswer answer = ui ? ui->Ask(question).answer : EMessageAnswer::Cancel;
        if (answer == EMessageAnswer::Cancel)
            return nullptr;
        // Yes skips `edit`: the copy keeps the source's settings and number. No falls through to
        // the same path as a free number.
        if (answer == EMessageAnswer::Yes)
            return TakePanelCopy(document, source);
    }
    // The properties dialog opens prefilled from the source, with the next free number.
    SPanelProperties properties = SPanelProperties::From(source);
    // The source's number is replaced even when it is free: with 3 and 4 in use, a source numbered
    // 50 is offered as 5.
    properties.number = CPanel::NextFreePanelNumber(&root);
    // Without an `edit` function the prefilled properties are used as they are.
    if (edit && !edit(properties))
        return nullptr;
    return AppendPanelCopy(document, source, properties);
}

CPanel* AppendPanelCopy(CMatrix_Document& document, CPanel& source, const SPanelProperties& properties)
{
    auto* copy = new CPanel(&document.GetCommissioner(), source);
    properties.ApplyTo(*copy);
    // Must follow ApplyTo, which writes "Auto" again when the properties ask for it.
    copy->SetAutoOpen("");
    copy->SetText3("");
    copy->UpdateLayout(true);
    panel_commands_detail::Append(document, copy);
    return copy;
}

void EditPanel(CMatrix_Document& document, CPanel& panel, const SPanelProperties& properties)
{
    {
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        properties.ApplyTo(panel);
    }
    panel.SetModified(&panel);
    document.SetModifiedFlag(true);
    panel.UpdateAllViews(nullptr, panel_commands_detail::kHintPanelsChanged, nullptr);
}

CPanel* TakePanelCopy(CMatrix_Document& document, CPanel& source)
{
    // The owner goes first, so the list does not hold two panels with this number. The hint that
    // the list changed comes from Append.
    if (CPanel* existing = FindPanelOwningNumber(document.GetMatrix(), source.GetPanelNumber()))
        panel_commands_detail::Remove(document, existing);
    auto* copy = new CPanel(&document.GetCommissioner(), source);
    // Set explicitly because a copied panel does not keep its source's number by itself.
    copy->SetPanelNumber(source.GetPanelNumber());
    panel_commands_detail::Append(document, copy);
    return copy;
}

int OpenPanelsAfterLoad(CMatrix& root)
{
    int started = 0;
    for (CPanel* panel : GetPanels(root))
    {
        panel->EnsurePanelId();
        // The text is tested here as well because OpenSoftwarePanel(true) returns true for a panel
        // without auto-open text, which would then count as started.
        if (!panel->GetAutoOpen().empty() && panel->OpenSoftwarePanel(true))
            ++started;
    }
    return started;
}
