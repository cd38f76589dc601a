/*
 * Carries a numbered input or output from its settings to its effect on the plant. The level is
 * kept in a document entry chosen by direction and number, so code that changes either one has to
 * release the old entry first and bind the new one afterwards. Requests from commands are only
 * queued. A confirmed change comes back through PropagateState, which fires commands, updates
 * signals, crosspoints and vBits, and then recurses into the logic outputs whose level it changed.
 * Those outputs work out their level in EvaluateOutput and store it in ApplyLogicResult, which may
 * start a timed pulse that ends with another queued request.
 */
#include "timing/gpi.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/html_escape.h"
#include "core/precise_clock.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "engine/queued_gpis.h"
#include "engine/ticket_connect.h"
#include "model/matrix.h"
#include "model/module_seam.h"
#include "model/node.h"
#include "model/signal.h"
#include "timing/gpi_group.h"
#include "timing/gpi_item.h"
#include "timing/timeline_timer.h"

MV_IMPLEMENT_SERIAL(CGpi, CMatrix_Component, 1)

namespace gpi_detail {

/// The GPI trace topic.
constexpr uint32_t kGpiTraceMask = 256;
/// View hints.
constexpr int32_t kHintGpi = 14;
/// Change kind of a propagation.
constexpr uint32_t kChangeKindState = 2;
/// Default colours (COLORREF order: 0x0000FF is red).
constexpr ColorValue kGreen = 0x00FF00;
constexpr ColorValue kRed = 0x0000FF;

// Both pairs get the same colours, black with `second`. The derive call stays last because it
// works from the first pair, which has to be filled by then.
ColorSet DefaultColors(ColorValue second)
{
    ColorSet set;
    set.Pair1() = ColorPair{kColorBlack, second};
    set.Pair2() = set.Pair1();
    set.DeriveFromFirstPair();
    return set;
}

// Directions other than input and output give '?', whereas GetDescription and GetToolTip show 'O'
// for anything that is not an input.
char DirectionLetter(int32_t direction)
{
    return direction == CGpi::kInput ? 'I' : direction == CGpi::kOutput ? 'O' : '?';
}

/// The signal's tally words are worked out again along its chain, as of `time`, and published.
void RefreshTally(CmSignal& signal, uint64_t time)
{
    CxTicket_Connect ticket(time);
    ticket.Touch(&signal);
    signal.UpdateTally(&ticket);
    ticket.Commit();
}

// Prefix test without regard to case: "norv=7" passes, while " NORV=7" with a leading blank and
// anything shorter than five characters do not.
bool IsNorvComment(const std::string& comment)
{
    return comment.size() >= 5 && EqualsNoCase(std::string_view(comment).substr(0, 5), "NORV=");
}

}  // namespace gpi_detail

namespace gpd = gpi_detail;

// ---------------------------------------------------------------------------------------------
// Construction

CGpi::CGpi()
{
    m_ColorsOff = gpd::DefaultColors(gpd::kGreen);
    m_ColorsOn = gpd::DefaultColors(gpd::kRed);
}

// The number starts at 0, which makes AssignFreeNumber go one above the highest output number in
// use instead of searching upwards from a given one.
CGpi::CGpi(CCommissioner* commissioner) : CMatrix_Component(commissioner)
{
    m_ColorsOff = gpd::DefaultColors(gpd::kGreen);
    m_ColorsOn = gpd::DefaultColors(gpd::kRed);
    m_Number = 0;
    AssignFreeNumber();
}

CGpi::~CGpi()
{
    ReleaseTimelineTimer(m_PulseTimer);
    // Has to run while number and direction still select the entry, so that the document's table
    // is told to let go of this GPI before the object is gone.
    UnbindEntry();
    DeleteItems();
    // The array's commands belong to this GPI. They are deleted here and the array is emptied, so
    // no dangling pointers are left in it when the member itself is destroyed.
    for (int i = 0; i < m_Commands.GetSize(); ++i)
        delete m_Commands.GetAt(i);
    m_Commands.RemoveAll();
}

// The arrays are emptied under the write lock, but the items are deleted after it is released, so
// no item destructor runs with the GPI's lock held. The clock pointer is cleared in the same step
// because it refers to one of the items.
void CGpi::DeleteItems()
{
    std::vector<CGpi_Item*> items;
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        items.swap(m_InputItems);
        items.insert(items.end(), m_TargetItems.begin(), m_TargetItems.end());
        m_TargetItems.clear();
        m_pClockItem = nullptr;
    }
    for (CGpi_Item* item : items)
        if (item && !item->IsBeingRead())  // an item still being read belongs to its reader
            delete item;
}

// ---------------------------------------------------------------------------------------------
// The state entry

SGpioState* CGpi::Entry(bool create) const
{
    // Number -1 and directions other than 0 and 1 have no table entry, so every caller has to
    // expect null, also when the GPI has no document.
    if (m_Number < 0 || m_Number > kMaxNumber || (m_Direction != kInput && m_Direction != kOutput))
        return nullptr;
    CMatrix* root = GetMatrix();
    CMatrix_Document* document = root ? root->GetDocument() : nullptr;
    if (!document)
        return nullptr;
    const auto number = static_cast<uint32_t>(m_Number);
    // Callers about to bind or write use GetGpioState. Those that only read or unbind use
    // LookupGpiState and cope with a missing entry.
    return create ? document->GetGpioState(m_Direction, number) : document->LookupGpiState(m_Direction, number);
}

void CGpi::BindEntry()
{
    CMatrix* root = GetMatrix();
    CMatrix_Document* document = root ? root->GetDocument() : nullptr;
    // A configuration still being read binds when it becomes the document's (ActivateConfiguration).
    if (!document || &document->GetMatrix() != root)
        return;
    SGpioState* entry = Entry(true);
    if (!entry || entry->IsDummy())
        return;
    // A number already held by another GPI is not refused. The earlier holder and everything
    // referring to it are traced, and Bind is called all the same.
    IGpi* previous = entry->GetGpi();
    if (previous && previous != this)
    {
        const CMatrix_Component* other = previous->GetGpiComponent();
        TraceAlert("\v*** reassignment of GPO-%05d used by %s with %s\v", m_Number, Describe(other).c_str(),
                   Describe(this).c_str());
        for (CComponent* referrer : other->GetReferrerSnapshot())
            TraceAlert("\v  referred by: %s\v", Describe(dynamic_cast<CMatrix_Component*>(referrer)).c_str());
    }
    entry->Bind(this);
}

// Entry works from the current number and direction, so this must be called before either changes.
// If the number went from 5 to 9 first, the unbind would go to entry 9 and entry 5 would keep this
// GPI.
void CGpi::UnbindEntry()
{
    if (SGpioState* entry = Entry(false); entry && !entry->IsDummy())
        entry->Unbind(this);
}

// ---------------------------------------------------------------------------------------------
// Numbering

bool CGpi::SetNumber(int32_t number)
{
    if (number == m_Number)
        return true;
    if (number < -1 || number > kMaxNumber)
    {
        TraceAlert("\v*** GPI %s: number %d refused (0 to %d)\v", GetName().c_str(), number, kMaxNumber);
        return false;
    }
    // Done while m_Number is still the old number. The old entry is released only if it is bound
    // to this GPI; one held by another GPI is left alone and traced.
    if (SGpioState* old = Entry(false); old && !old->IsDummy())
    {
        IGpi* bound = old->GetGpi();
        if (bound == this)
            old->Unbind(this);
        else if (bound)
            TraceAlert(m_Direction == kInput ? "\v*** reassignment of GPI-%05d used by %s with %s\v"
                                             : "\v*** reassignment of GPO-%05d used by %s with %s\v",
                       m_Number, Describe(bound->GetGpiComponent()).c_str(), Describe(this).c_str());
    }
    m_Number = number;
    // -1 stands for no number, so there is no entry to bind.
    if (number == -1)
        return true;
    BindEntry();
    FindRange();
    return true;
}

bool CGpi::SetNumberAndDirection(int32_t number, int32_t direction)
{
    if (number == m_Number && direction == m_Direction)
        return true;
    if (number < -1 || number > kMaxNumber)
    {
        TraceAlert("\v*** GPI %s: number %d refused (0 to %d)\v", GetName().c_str(), number, kMaxNumber);
        return false;
    }
    // Uses the old number and direction, so it comes before both assignments. A new number of -1
    // needs no branch of its own, because Entry then returns null and BindEntry does nothing.
    UnbindEntry();
    m_Number = number;
    m_Direction = direction;
    // An input has no logic table, so its rows are dropped. The new direction must already be
    // stored, since SetRowCount treats inputs differently.
    if (direction == kInput)
        SetRowCount(0);
    BindEntry();
    FindRange();
    return true;
}

// Only GPIs of the same direction count as users of a number, since inputs and outputs have
// separate tables; input 5 and output 5 can exist side by side.
void CGpi::AssignFreeNumber()
{
    CMatrix* root = GetMatrix();
    std::vector<int32_t> used;
    if (root)
        for (CMatrix_Component* component : root->GetGpis())
            if (const CGpi* other = AsGpiComponent(component); other && other != this && other->m_Direction == m_Direction)
                used.push_back(other->m_Number);
    // With 3, 4 and 7 in use, a start of 3 gives 5, the first gap from there on. A start of 0 or
    // -1 gives 8, one above the highest, and leaves gaps unfilled. With no others it gives 0.
    int32_t number = std::max(m_Number, 0);
    if (number == 0)
        number = used.empty() ? 0 : *std::max_element(used.begin(), used.end()) + 1;
    else
        while (std::find(used.begin(), used.end(), number) != used.end())
            ++number;
    // Beyond kMaxNumber Entry returns null and the GPI could not be bound, hence the cap.
    number = std::min(number, kMaxNumber);
    UnbindEntry();
    m_Number = number;
    BindEntry();
    FindRange();
}

// Must follow each change of number or direction, because Holds judges this GPI by its present
// values. The first match in list order wins, and without a match the former range is cleared.
void CGpi::FindRange()
{
    CMatrix* root = GetMatrix();
    CMatrix_Component* found = nullptr;
    if (root)
        for (CMatrix_Component* component : root->GetGpiRanges())
            if (const auto* range = dynamic_cast<const CGpi_Range*>(component); range && range->Holds(*this))
            {
                found = component;
                break;
            }
    m_Range = found;
}

// ---------------------------------------------------------------------------------------------
// Settings

std::string CGpi::ReadText(const std::string& field) const
{
    // The returned copy is made while the guard is still held, so the caller gets a string of its
    // own that a concurrent WriteText cannot alter.
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return field;
}

void CGpi::WriteText(std::string& field, const std::string& value)
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    field = value;
}

std::string CGpi::GetName() const { return ReadText(m_Name); }
void CGpi::SetName(const std::string& name) { WriteText(m_Name, name); }
std::string CGpi::GetComment() const { return ReadText(m_Comment); }
void CGpi::SetComment(const std::string& comment) { WriteText(m_Comment, comment); }
std::string CGpi::GetLogSignalled() const { return ReadText(m_LogSignalled); }
std::string CGpi::GetLogNotSignalled() const { return ReadText(m_LogNotSignalled); }
std::string CGpi::GetInstructions() const { return ReadText(m_Instructions); }
void CGpi::SetInstructions(const std::string& text) { WriteText(m_Instructions, text); }

void CGpi::SetLogTexts(const std::string& signalled, const std::string& notSignalled)
{
    WriteText(m_LogSignalled, signalled);
    WriteText(m_LogNotSignalled, notSignalled);
}

CMatrix_Component* CGpi::GetUserKeyPicture(int kind) const
{
    // Kind 0 is the 36 picture and kind 1 the 64 picture. Other kinds read as null here and are
    // ignored by the setter.
    return kind == 0 ? m_KeyPicture36.Get() : kind == 1 ? m_KeyPicture64.Get() : nullptr;
}

void CGpi::SetUserKeyPicture(int kind, CMatrix_Component* picture)
{
    if (kind == 0)
        m_KeyPicture36 = picture;
    else if (kind == 1)
        m_KeyPicture64 = picture;
}

std::string CGpi::GetLabel(bool withName) const
{
    char label[32];
    // Three digits are a minimum width, not a limit: 7 gives "O-007" and 12345 gives "O-12345".
    std::snprintf(label, sizeof label, "%c-%03d", gpd::DirectionLetter(m_Direction), m_Number);
    return withName ? std::string(label) + " - " + GetName() : std::string(label);
}

// ---------------------------------------------------------------------------------------------
// State

bool CGpi::GetRawState() const
{
    const SGpioState* entry = Entry(false);
    return entry && entry->IsSet() != 0;
}

// Comparing with != acts as an exclusive or: a raw level of 1 with m_bInvert set reads as false,
// and a raw level of 0 reads as true.
bool CGpi::GetState() const { return GetRawState() != m_bInvert; }

// When it returns false, `level` and `appliedTime` are left untouched, so callers must check the
// result before using them.
bool CGpi::GetStateEntry(int32_t& level, uint64_t& appliedTime) const
{
    const SGpioState* entry = Entry(false);
    if (!entry || entry->IsDummy())
        return false;
    entry->GetEntry(level, appliedTime);
    return true;
}

// The comparison is strict: a caller that passes the entry's own generation gets false until a
// later change raises it.
bool CGpi::IsChangedSince(uint64_t generation) const
{
    const SGpioState* entry = Entry(false);
    return entry && !entry->IsDummy() && entry->GetGeneration() > generation;
}

// A GPI without a usable entry gives 0.
uint64_t CGpi::GetLastChangeTime() const
{
    const SGpioState* entry = Entry(false);
    return entry && !entry->IsDummy() ? entry->GetAppliedTime() : 0;
}

// ---------------------------------------------------------------------------------------------
// Commands

bool CGpi::RequestLevel(CMatrix_Component* requester, int32_t value)
{
    // The number is checked before the cast below, which would turn -1 into 4294967295. A true
    // result speaks only for the queueing; the entry's level is not touched here.
    if (m_Direction != kOutput || m_Number < 0)
        return false;
    return QueueGpiChange(requester, kOutput, static_cast<uint32_t>(m_Number), value, "Set", 0);
}

bool CGpi::Toggle(CMatrix_Component* requester)
{
    if (m_Direction != kOutput || m_Number < 0)
        return false;
    // Queued as a toggle rather than as the opposite of the present level, because earlier
    // requests may still be waiting and would make that level out of date.
    return QueueGpiToggle(requester, kOutput, static_cast<uint32_t>(m_Number), "Toggle", 0);
}

bool CGpi::SetOutput(CMatrix_Component* requester) { return RequestLevel(requester, eeGpiValue_Set); }

bool CGpi::Clear(CMatrix_Component* requester) { return RequestLevel(requester, eeGpiValue_Clear); }

bool CGpi::Pulse(CMatrix_Component* requester, int32_t value)
{
    if (value != eeGpiValue_PulseHigh && value != eeGpiValue_PulseLow)
        return false;
    return RequestLevel(requester, value);
}

bool CGpi::GetCommandNames(CMatrix_Component* /*asking*/, std::string& names) const
{
    if (m_Direction != kOutput)
    {
        names.clear();
        return false;
    }
    // ExecuteCommand compares against these texts, so a name changed here has to be changed there
    // as well.
    names = "Toggle\nSet\nClear\nPulse Hi/Lo\nPulse Lo/Hi";
    return true;
}

// "Pulse" and "Puls" are accepted besides the listed names and mean high, then low. Unknown texts
// are ignored. Inputs need no check here, because each method called tests the direction itself.
void CGpi::ExecuteCommand(CMatrix_Component* requester, const std::string& command, int32_t /*extra*/)
{
    if (EqualsNoCase(command, "Toggle"))
        Toggle(requester);
    else if (EqualsNoCase(command, "Set"))
        SetOutput(requester);
    else if (EqualsNoCase(command, "Clear"))
        Clear(requester);
    else if (EqualsNoCase(command, "Pulse") || EqualsNoCase(command, "Pulse Hi/Lo") || EqualsNoCase(command, "Puls"))
        Pulse(requester, eeGpiValue_PulseHigh);
    else if (EqualsNoCase(command, "Pulse Lo/Hi"))
        Pulse(requester, eeGpiValue_PulseLow);
}

// A GPI cannot be the target of another GPI's command; GPIs are linked through items instead. The
// new command goes into m_Commands, which owns it until the destructor deletes it, so the caller
// must not delete the returned pointer.
CMatrix_ComponentCommand* CGpi::CreateCommand(CMatrix_Component* target, const std::string& name)
{
    std::string names;
    if (!target || AsGpiComponent(target) || !target->GetCommandNames(this, names) || names.empty())
        return nullptr;
    auto* command = new CMatrix_ComponentCommand(this, target);
    command->SetCommandText(name);
    m_Commands.Add(command);
    SetModified(this);
    UpdateAllViews(nullptr, gpd::kHintGpi, this);
    return command;
}

bool CGpi::GetTriggerTypes(std::vector<STriggerType>& types) const
{
    types.push_back({eeTrigger_Gpi, TriggerTypeText(eeTrigger_Gpi)});
    return true;
}

bool CGpi::GetTriggerEvents(std::vector<STriggerEvent>& events) const
{
    // These two event numbers are the ones FireCommands passes on: 1 for a high level and 0 for a
    // low one.
    for (int32_t event : {0, 1})
        events.push_back({eeTrigger_Gpi, event, TriggerEventText(eeTrigger_Gpi, event)});
    return true;
}

// Every command gets the trigger for either level, with the event number telling which.
// PropagateState passes the raw level, so m_bInvert has no influence here.
void CGpi::FireCommands(bool level)
{
    for (int i = 0; i < m_Commands.GetSize(); ++i)
        if (CMatrix_ComponentCommand* command = m_Commands.GetAt(i))
            command->OnTrigger(this, eeTrigger_Gpi, nullptr, level ? 1 : 0, 0);
}

// ---------------------------------------------------------------------------------------------
// Texts

std::string CGpi::GetTypeName() const { return "GPI"; }

std::string CGpi::GetDisplayName() const { return GetName(); }

std::string CGpi::GetDescription() const
{
    char text[32];
    std::snprintf(text, sizeof text, "%c-%05d \"", m_Direction == kInput ? 'I' : 'O', m_Number);
    return text + GetName() + "\"";
}

bool CGpi::GetToolTip(std::string& title, std::string& body) const
{
    char number[32];
    std::snprintf(number, sizeof number, "%c-%04d", m_Direction == kInput ? 'I' : 'O', m_Number);
    title = m_Direction == kInput ? "GPI" : "GPO";
    // The body is markup, so the name is escaped; otherwise a name containing "<" would be read as
    // a tag.
    body = std::string(number) + "<t><b>" + HtmlEscape(GetName()) + "</b><br>";
    return true;
}

// ---------------------------------------------------------------------------------------------
// Component operations

void CGpi::SetModified(CMatrix_Component* changed)
{
    {
        // The GPI's lock is given up at the end of this block, before the picture lock is taken,
        // so the two are not nested.
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
        // With input items the level follows from the logic table, so a level preset at start-up
        // or kept from before has no place.
        if (!m_InputItems.empty())
        {
            m_bStartup = false;
            m_bPersistent = false;
        }
    }
    {
        std::lock_guard<std::mutex> pictures(m_GeneratedPictureLock);
        m_GeneratedPicture36.Reset();
        m_GeneratedPicture64.Reset();
    }
    // Works on a snapshot, so the list walked stays fixed while the modules' own SetModified and
    // Touch run.
    for (CComponent* referrer : GetReferrerSnapshot())
        if (auto* module = dynamic_cast<CMatrix_Component*>(referrer); module && AsAlarmModule(module))
        {
            module->SetModified(module);
            module->Touch(GetPreciseTime(), static_cast<int32_t>(gpd::kChangeKindState));
        }
    UpdateAllViews(nullptr, gpd::kHintGpi, this);
    CMatrix_Component::SetModified(changed);
}

bool CGpi::IsStorable() const { return m_Direction == kOutput; }

void CGpi::OnComponentRemoved(CComponent* component)
{
    CMatrix_Component::OnComponentRemoved(component);
    // Items hold the component as their target, so those found for it are taken out once the base
    // class has handled the removal.
    if (component)
        RemoveItemsFor(component);
}

void CGpi::Delete()
{
    m_Group.Reset();
    m_Range.Reset();
    CMatrix_Component::Delete();
}

// ---------------------------------------------------------------------------------------------
// The engine

bool CGpi::PropagateState(uint64_t time)
{
    // Each change starts with a fresh set, so a GPI handles it once at most, and the next change
    // is not held back by this one.
    VisitedSet visited;
    return PropagateState(time, visited);
}

// The result reports a changed signal tally only. Changed GPIs are reported through `collected`
// and vBits through `vbitChanged`, which is only ever set to true, so one flag can gather the
// outcome of all items.
bool CGpi::PropagateIntoItem(CGpi_Item& item, uint64_t time, bool raw, std::vector<CGpi*>& collected,
                             bool& vbitChanged)
{
    const bool itemLevel = raw != item.IsInverted();
    CMatrix_Component* target = item.GetTarget();
    TraceIf(gpd::kGpiTraceMask, "\v***** Propagate into %s\v", DescriptionOf(target).c_str());
    bool changed = false;
    if (CGpi* gpi = item.GetTargetGpi())
    {
        // The target's level is evaluated and stored at once, but its own propagation waits until
        // the caller has gone through all items. The search keeps a GPI reached through two items
        // from being listed twice.
        const bool level = gpi->EvaluateOutput();
        if (gpi->ApplyLogicResult(time, this, level) &&
            std::find(collected.begin(), collected.end(), gpi) == collected.end())
            collected.push_back(gpi);
    }
    else if (CmSignal* signal = item.GetTargetSignal())
    {
        if (signal->SetGpiTallyBit(item.IsTargetSide(), item.GetBit(), raw))
        {
            changed = true;
            gpd::RefreshTally(*signal, time);
        }
    }
    else if (CmNode* node = item.GetTargetNode())
    {
        // Only a high item level acts on the crosspoint; a low one does not disconnect it.
        if (itemLevel)
            node->Connect(this);
    }
    // vBits follow the raw level: the item level inverted once more by the item's flag.
    if (SetVBit(item.FindVBitIndex(), itemLevel != item.IsInverted()))
        vbitChanged = true;
    return changed;
}

bool CGpi::SetVBit(int32_t index, bool value)
{
    CMatrix* root = GetMatrix();
    if (!root || index < 1 || index > CGpi_Item::kMaxVBitIndex)
        return false;
    // Index 70 lies in word 2 (70 / 32) at bit 6 (70 % 32), so the mask is 0x40.
    std::atomic_ref<uint32_t> word(root->GetFlagBits()[static_cast<size_t>(index) / 32]);
    const uint32_t mask = 1u << (index % 32);
    if (((word.load(std::memory_order_acquire) & mask) != 0) == value)
        return false;
    // Reached only when the bit differs from `value`, so flipping it gives the wanted level. The
    // atomic exclusive or leaves the word's other 31 bits as they are, even if another thread has
    // just changed them.
    word.fetch_xor(mask, std::memory_order_acq_rel);
    TraceIf(gpd::kGpiTraceMask, " ****               VBit %d = %d, via %s\r\n", index, value ? 1 : 0,
            GetDescription().c_str());
    return true;
}

bool CGpi::PropagateState(uint64_t time, VisitedSet& visited)
{
    // A GPI already in the set ends the walk here. Without this, two outputs feeding each other
    // would recurse without end.
    if (!visited.insert(this).second)
        return false;
    if (m_bReporting)
        QueueGpiSignalled(time, this);
    // Read once, so commands, control points and items all work with the same level even if the
    // entry changes meanwhile.
    const bool raw = GetRawState();
    FireCommands(raw);
    NotifyChanged(gpd::kChangeKindState);
    if (const std::string comment = GetComment(); gpd::IsNorvComment(comment))
        ForwardGpiToRouterGpios(comment, raw);

    bool result = false;
    bool vbitChanged = false;
    std::vector<CGpi*> collected;
    for (CGpi_Item* item : GetTargetItems())
        if (item && PropagateIntoItem(*item, time, raw, collected, vbitChanged))
            result = true;
    // The serial moves on once after all items, however many vBits changed.
    if (vbitChanged)
        if (CMatrix* root = GetMatrix())
            root->NextFlagBitsSerial();
    // Runs after this GPI's own signals, crosspoints and vBits are up to date. Sharing `visited`
    // is what carries the loop protection down the chain.
    for (CGpi* gpi : collected)
    {
        result = true;
        // A report is queued only for GPIs with at least one log text.
        if (!gpi->GetLogSignalled().empty() || !gpi->GetLogNotSignalled().empty())
            QueueGpiReport(time, this, gpi);
        gpi->PropagateState(time, visited);
    }
    return result;
}

// Rows are alternatives, and the cells within a row must all be met. With item A true and B false,
// a row with cells 1 and 1 asks for A and B and fails, while a row with 1 and 2 asks for A and not
// B and makes the output true. An output without input items gives false.
bool CGpi::EvaluateOutput()
{
    if (m_Direction != kOutput)
        return GetRawState();
    const std::vector<CGpi_Item*> items = GetInputItems();
    if (items.empty())
        return false;
    CGpi_Item* clock = GetClockItem();
    // The clock item is evaluated ahead of the others and left out of the loop below, so it is
    // evaluated just once per call.
    if (clock)
        clock->Evaluate();
    // Each item is evaluated once before the rows are looked at, so all rows judge the same
    // values.
    std::vector<bool> values(items.size(), false);
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] && items[i] != clock)
            values[i] = items[i]->Evaluate();
    for (int32_t row = 0; row < m_RowCount; ++row)
    {
        bool used = false;
        bool holds = true;
        for (size_t i = 0; i < items.size() && holds; ++i)
        {
            const uint8_t cell = items[i] ? items[i]->GetCell(row) : 0;
            if (cell == 0)
                continue;
            // Marks the row as having a condition. Without this an empty row would count as met,
            // and a table with one spare row would always be true.
            used = true;
            // The low two bits select the test: 1 needs the item true and 2 needs it false.
            if ((cell & 3) == 1)
                holds = values[i];
            else if ((cell & 3) == 2)
                holds = !values[i];
        }
        if (used && holds)
            return true;
    }
    return false;
}

bool CGpi::ApplyLogicResult(uint64_t time, CMatrix_Component* /*requester*/, bool level)
{
    if (m_Direction != kOutput || m_Number < 0 || m_Number > kMaxNumber)
        return false;
    SGpioState* entry = Entry(true);
    // An unchanged level counts as no result, which keeps PropagateIntoItem from collecting the
    // GPI and so ends the chain there.
    if (!entry || entry->IsDummy() || (entry->IsSet() != 0) == level)
        return false;
    // Only what the apply step applied is reported: a change older than the last one is not.
    if (!entry->Apply(level ? eeGpiValue_Set : eeGpiValue_Clear, time))
        return false;
    entry->SetMarker(-1);
    CMatrix* root = GetMatrix();
    if (CMatrix_Document* document = root ? root->GetDocument() : nullptr)
    {
        // The generation is stamped before the document is marked, so whoever reacts to the mark
        // already finds the entry changed through IsChangedSince.
        entry->SetGeneration(document->NextOutputGeneration());
        document->MarkGpisChanged();
    }
    if (IsPulseMode())
        StartPulse(eeGpiValue_PulseHigh);
    return true;
}

// Brings signals and vBits in line with the present level without the effects of a change: no
// commands, reports, crosspoints or target GPIs. Unlike in PropagateIntoItem, the tally is
// refreshed even when the bit was already right. The result covers tally bits only, not vBits.
bool CGpi::Induce(uint64_t time)
{
    const bool raw = GetRawState();
    bool changed = false;
    bool vbitChanged = false;
    CMatrix* root = GetMatrix();
    for (CGpi_Item* item : GetTargetItems())
    {
        if (!item)
            continue;
        const bool itemLevel = raw != item->IsInverted();
        if (CmSignal* signal = item->GetTargetSignal())
        {
            if (signal->SetGpiTallyBit(item->IsTargetSide(), item->GetBit(), itemLevel))
                changed = true;
            gpd::RefreshTally(*signal, time);
        }
        if (SetVBit(item->GetCachedVBitIndex(), itemLevel != item->IsInverted()))
            vbitChanged = true;
    }
    if (vbitChanged && root)
        root->NextFlagBitsSerial();
    return changed;
}

void CGpi::StartPulse(int32_t value)
{
    // Stored before the timer is armed, so that OnTimelineEvent finds the right value when it
    // fires.
    m_PendingPulse = value;
    const uint64_t due = GetPreciseTime() + kPulseMs * kTicksPerMillisecond;
    std::shared_ptr<CTimeline_Timer> timer;
    bool made = false;
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        // The timer is made once and then reused; a later start only gives it a new due time.
        // Checking and creating under the write lock keeps two starts from making two timers.
        if (!m_PulseTimer)
        {
            m_PulseTimer = CTimeline_Timer::Create(this, "GPI(" + m_Name + "): Pulse");
            made = true;
        }
        // The local copy keeps the timer alive and lets it be armed after the lock is released,
        // which OnTimelineEvent needs too.
        timer = m_PulseTimer;
    }
    if (made)
        timer->SetDueTimeAndOrder(due, kPulseOrder);
    else
        timer->SetDueTime(due);
}

void CGpi::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    {
        // Events of any timer other than the current pulse timer are dropped. The comparison needs
        // the lock because StartPulse sets the pointer under it.
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
        if (!timer || timer != m_PulseTimer)
            return;
    }
    // Read once into a local, since StartPulse may store another value between the tests and the
    // request.
    const int32_t pending = m_PendingPulse;
    if ((pending != eeGpiValue_PulseHigh && pending != eeGpiValue_PulseLow) || m_Number < 0)
        return;
    // The end is the opposite of the start: PulseHigh finishes with Clear and PulseLow with Set.
    QueueGpiChange(this, m_Direction, static_cast<uint32_t>(m_Number),
                   pending == eeGpiValue_PulseHigh ? eeGpiValue_Clear : eeGpiValue_Set, "Pulse", 0);
}
