/*
 * Chooses a winner from ordered stacks of entries and keeps it as the module's current state, as a
 * colour and a picture entry in one module and as a switched output in the other. An entry passes
 * on changes of its input, the module answers by scheduling its timer, and the timer event runs
 * Evaluate. Evaluate works in two locked steps: it copies the slots, chooses without the lock,
 * then locks again to store the result. Switching outputs and notifying listeners come after that,
 * and happen just when the winner changed.
 */
#include "modules/priority_stack.h"

#include "core/cx_archive.h"
#include "model/matrix.h"
#include "panels/button_bitmap.h"
#include "timing/gpi.h"
#include "timing/timeline_timer.h"

// The Serialize methods below write version bytes of their own, separate from the 1 given here: 2
// and 0 for the visual and logic entries, 1 and 0 for their modules.
MV_IMPLEMENT_SERIAL(CModule_PriorityStackEntry, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL(CModule_PriorityStackLogicEntry, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL(CModule_PriorityStack, CModule, 1)
MV_IMPLEMENT_SERIAL(CModule_PriorityStackLogic, CModule, 1)

namespace priority_stack_detail {

// Both modules put this word in their timer label, so a logic module's evaluation carries it too.
constexpr const char* kKind = "PriorityStack";
// Wait after an entry was added or has notified.
constexpr uint32_t kChangeDelayMs = 10;
// Longer wait, used on activation.
constexpr uint32_t kActivationDelayMs = 100;
// The kind sent to listeners when a winner has changed.
constexpr uint32_t kStateChanged = 2;

}  // namespace priority_stack_detail

namespace psd = priority_stack_detail;

// --- visual entry ------------------------------------------------------------------------------------

CModule_PriorityStackEntry::CModule_PriorityStackEntry() = default;

CModule_PriorityStackEntry::CModule_PriorityStackEntry(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

bool CModule_PriorityStackEntry::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    // Just the input counts; a notification from another component is accepted without effect. The
    // null test matters while no input is set, when a null source would equal the empty pointer.
    if (source && source == m_Input.Get())
        NotifyChanged(kind);
    return true;
}

// Reads the input anew on each call, so Evaluate sees its level at that time and not the level at
// the notification.
bool CModule_PriorityStackEntry::IsActive() const { return CModule::ReadBooleanInput(m_Input.Get()); }

ColorSet CModule_PriorityStackEntry::GetColors() const
{
    // The set is returned by value, so the caller works on a copy after the lock is gone.
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return m_Colors;
}

void CModule_PriorityStackEntry::SetColors(const ColorSet& colors)
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
    m_Colors = colors;
}

void CModule_PriorityStackEntry::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "priority stack entry");
    if (ar.IsStoring())
    {
        // The order written here must match the reading half below, field by field.
        ar << kVersion;
        ar.SerializeNodePointer(m_Input);
        ar.SerializeNodePointer(m_Gpi);
        ar.WriteObject(m_Picture.Get());
        WriteColorSet(ar, GetColors());
        ar << static_cast<uint8_t>(m_bFlag ? 1 : 0);
        return;
    }
    uint8_t version = 0;
    ar >> version;
    // Version 0 holds plain object references, version 1 tagged ones, and version 2 adds the
    // picture. A version 1 record thus takes this branch and skips the picture, leaving m_Picture
    // as it was.
    if (version >= 1)
    {
        ar.SerializeNodePointer(m_Input);
        ar.SerializeNodePointer(m_Gpi);
    }
    else
    {
        m_Input = ar.ReadObjectAs<CMatrix_Component>();
        m_Gpi = ar.ReadObjectAs<CGpi>();
    }
    if (version >= 2)
    {
        auto* picture = ar.ReadObjectAs<CAsset_ButtonBitmap>();
        // The configuration's shared copy of an equal picture replaces the stored one.
        InternButtonBitmap(GetMatrix(), m_Picture, picture, false, false);
    }
    // Read into a local first: if the colour set cannot be read, loading ends with an exception
    // and m_Colors keeps its old value, though the pointers above are already replaced.
    ColorSet colors;
    if (!ReadColorSet(ar, colors))
        ar.ThrowArchive(CArchiveException::badSchema);
    SetColors(colors);
    uint8_t flag = 1;
    ar >> flag;
    // A stored byte other than 0 counts as true.
    m_bFlag = flag != 0;
}

// --- logic entry -------------------------------------------------------------------------------------

CModule_PriorityStackLogicEntry::CModule_PriorityStackLogicEntry() = default;

CModule_PriorityStackLogicEntry::CModule_PriorityStackLogicEntry(CCommissioner* commissioner)
    : CMatrix_Component(commissioner)
{
}

bool CModule_PriorityStackLogicEntry::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    // Changes of the output GPI are not passed on, so the switching done by the module does not
    // start a new evaluation unless that GPI is also an entry's input.
    if (source && source == m_Input.Get())
        NotifyChanged(kind);
    return true;
}

bool CModule_PriorityStackLogicEntry::IsActive() const { return CModule::ReadBooleanInput(m_Input.Get()); }

void CModule_PriorityStackLogicEntry::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "priority stack entry");
    uint8_t version = 0;
    if (ar.IsStoring())
        ar << version;
    else
        ar >> version;  // one version so far
    // These calls work in both directions, so one sequence serves storing and loading and keeps
    // the order the same.
    ar.SerializeNodePointer(m_Input);
    ar.SerializeNodePointer(m_Output);
}

// --- visual module -----------------------------------------------------------------------------------

CModule_PriorityStack::CModule_PriorityStack() = default;

CModule_PriorityStack::CModule_PriorityStack(CCommissioner* commissioner) : CModule(commissioner) {}

CModule_PriorityStack::~CModule_PriorityStack()
{
    // The timer is released before the state that Evaluate works on is taken down.
    ReleaseAction(m_EvaluationTimer);
    // The current pointers refer to entries in the stacks, so they are cleared before those
    // entries are deleted.
    m_CurrentColour.Reset();
    m_CurrentPicture.Reset();
    DeleteOwnedEntries(m_ColourStack, false);
    DeleteOwnedEntries(m_PictureStack, false);
}

void CModule_PriorityStack::Delete()
{
    m_CurrentColour.Reset();
    m_CurrentPicture.Reset();
    {
        // The lock covers the removal of the entries and is released before the base class carries
        // on with the deletion.
        std::lock_guard lock(StateLock());
        DeleteOwnedEntries(m_ColourStack, true);
        DeleteOwnedEntries(m_PictureStack, true);
    }
    CModule::Delete();
}

void CModule_PriorityStack::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    uint8_t version = kVersion;
    if (archive.IsStoring())
        archive << version;
    else
        archive >> version;
    // Held while the entries are stored or loaded, and visual entries take their own component
    // lock for the colours meanwhile. The order is module lock first, entry lock second; code that
    // nests them the other way round could deadlock.
    std::lock_guard lock(StateLock());
    SerializeOwnedEntries(archive, m_ColourStack);
    // A version 0 record ends after the colour stack; reading on would take bytes that belong to
    // whatever follows.
    if (archive.IsStoring() || version >= 1)
        SerializeOwnedEntries(archive, m_PictureStack);
}

bool CModule_PriorityStack::OnReferenceNotify(CComponent* source, uint32_t)
{
    // Tests the class of the sender and not its stack, so a change in either stack evaluates both.
    if (source && source->IsKindOf(CModule_PriorityStackEntry::GetThisClass()))
        ScheduleEvaluation(psd::kChangeDelayMs);
    return true;
}

void CModule_PriorityStack::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    if (IsAction(m_EvaluationTimer, timer))
        Evaluate();
}

// Winners are not stored with the configuration, so this gives a loaded module its first ones
// without waiting for an input to change.
void CModule_PriorityStack::OnActivate() { ScheduleEvaluation(psd::kActivationDelayMs); }

void CModule_PriorityStack::ScheduleEvaluation(uint32_t delayMs)
{
    ScheduleAction(m_EvaluationTimer, delayMs, ActionLabel(psd::kKind, "Evaluate"));
}

void CModule_PriorityStack::Add(CComponentPointerArray<CModule_PriorityStackEntry>& stack,
                                CModule_PriorityStackEntry* entry)
{
    {
        std::lock_guard lock(StateLock());
        // The new entry goes to the end, which also makes it the default for the case that no
        // input is true.
        stack.Add(entry);
    }
    ScheduleEvaluation(psd::kChangeDelayMs);
}

std::vector<CModule_PriorityStackEntry*> CModule_PriorityStack::TakeAllEntries()
{
    std::lock_guard lock(StateLock());
    // Colour entries come first, then picture entries, each in slot order. Empty slots are
    // dropped: colours A, null and pictures B give A, B.
    std::vector<CModule_PriorityStackEntry*> entries = StackSlots(m_ColourStack);
    for (CModule_PriorityStackEntry* entry : StackSlots(m_PictureStack))
        entries.push_back(entry);
    std::erase(entries, nullptr);
    m_ColourStack.RemoveAll();
    m_PictureStack.RemoveAll();
    return entries;
}

void CModule_PriorityStack::AddColourEntry(CModule_PriorityStackEntry* entry) { Add(m_ColourStack, entry); }

void CModule_PriorityStack::AddPictureEntry(CModule_PriorityStackEntry* entry) { Add(m_PictureStack, entry); }

int CModule_PriorityStack::GetColourEntryCount() const
{
    std::lock_guard lock(StateLock());
    return m_ColourStack.GetSize();
}

int CModule_PriorityStack::GetPictureEntryCount() const
{
    std::lock_guard lock(StateLock());
    return m_PictureStack.GetSize();
}

CModule_PriorityStackEntry* CModule_PriorityStack::GetColourEntry(int index) const
{
    std::lock_guard lock(StateLock());
    return m_ColourStack.GetAt(index);
}

CModule_PriorityStackEntry* CModule_PriorityStack::GetPictureEntry(int index) const
{
    std::lock_guard lock(StateLock());
    return m_PictureStack.GetAt(index);
}

// With slots A off, B on, C on the winner is B; with all three off it is C, the last slot. An
// empty stack gives null, which clears the current entry.
void CModule_PriorityStack::Evaluate()
{
    std::vector<CModule_PriorityStackEntry*> colours, pictures;
    {
        std::lock_guard lock(StateLock());
        colours = StackSlots(m_ColourStack);
        pictures = StackSlots(m_PictureStack);
    }
    // The inputs are read outside the module's lock.
    CModule_PriorityStackEntry* colour = SelectPriorityEntry(colours);
    CModule_PriorityStackEntry* picture = SelectPriorityEntry(pictures);
    int changes = 0;
    {
        std::lock_guard lock(StateLock());
        // Counts the winners that really changed; an evaluation with the same result leaves the
        // count at 0 and stays silent.
        const auto update = [&changes](CComponentPointer<CModule_PriorityStackEntry>& current,
                                       CModule_PriorityStackEntry* winner) {
            if (current.Get() == winner)
                return;
            current = winner;
            ++changes;
        };
        update(m_CurrentColour, colour);
        update(m_CurrentPicture, picture);
    }
    // Sent after the lock is released, so a listener may call locking getters of this module. A
    // new colour and a new picture give two notifications, one change gives one.
    for (int i = 0; i < changes; ++i)
        NotifyChanged(psd::kStateChanged);
}

// --- logic module ------------------------------------------------------------------------------------

CModule_PriorityStackLogic::CModule_PriorityStackLogic() = default;

CModule_PriorityStackLogic::CModule_PriorityStackLogic(CCommissioner* commissioner) : CModule(commissioner) {}

CModule_PriorityStackLogic::~CModule_PriorityStackLogic()
{
    // Same order as in the visual module: timer, current pointers, entries. The output is not
    // switched here.
    ReleaseAction(m_EvaluationTimer);
    m_CurrentEntry.Reset();
    m_CurrentGpo.Reset();
    DeleteOwnedEntries(m_Stack, false);
}

void CModule_PriorityStackLogic::Delete()
{
    m_CurrentEntry.Reset();
    m_CurrentGpo.Reset();  // the GPO stays as it is
    {
        std::lock_guard lock(StateLock());
        DeleteOwnedEntries(m_Stack, true);
    }
    CModule::Delete();
}

void CModule_PriorityStackLogic::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    // The initial value is the byte stored; loading overwrites it and goes on the same way
    // whatever it was.
    uint8_t version = kVersion;
    if (archive.IsStoring())
        archive << version;
    else
        archive >> version;  // one version so far
    std::lock_guard lock(StateLock());
    SerializeOwnedEntries(archive, m_Stack);
}

bool CModule_PriorityStackLogic::OnReferenceNotify(CComponent* source, uint32_t)
{
    // Logic entries notify for their input, so each such call can mean a new winner.
    if (source && source->IsKindOf(CModule_PriorityStackLogicEntry::GetThisClass()))
        ScheduleEvaluation(psd::kChangeDelayMs);
    return true;
}

void CModule_PriorityStackLogic::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    if (IsAction(m_EvaluationTimer, timer))
        Evaluate();
}

void CModule_PriorityStackLogic::OnActivate() { ScheduleEvaluation(psd::kActivationDelayMs); }

void CModule_PriorityStackLogic::ScheduleEvaluation(uint32_t delayMs)
{
    ScheduleAction(m_EvaluationTimer, delayMs, ActionLabel(psd::kKind, "Evaluate"));
}

void CModule_PriorityStackLogic::AddEntry(CModule_PriorityStackLogicEntry* entry)
{
    {
        std::lock_guard lock(StateLock());
        m_Stack.Add(entry);
    }
    // Scheduled after the lock's block has ended; the entry's input is first read when the timer
    // fires.
    ScheduleEvaluation(psd::kChangeDelayMs);
}

std::vector<CModule_PriorityStackLogicEntry*> CModule_PriorityStackLogic::TakeAllEntries()
{
    std::lock_guard lock(StateLock());
    // Slot order is kept and empty slots are left out, so the result may be shorter than
    // GetEntryCount said.
    std::vector<CModule_PriorityStackLogicEntry*> entries = StackSlots(m_Stack);
    std::erase(entries, nullptr);
    m_Stack.RemoveAll();
    return entries;
}

int CModule_PriorityStackLogic::GetEntryCount() const
{
    std::lock_guard lock(StateLock());
    return m_Stack.GetSize();
}

CModule_PriorityStackLogicEntry* CModule_PriorityStackLogic::GetEntry(int index) const
{
    std::lock_guard lock(StateLock());
    return m_Stack.GetAt(index);
}

void CModule_PriorityStackLogic::Evaluate()
{
    // A copy of the slots, so that reading the inputs does not hold up other users of the stack.
    std::vector<CModule_PriorityStackLogicEntry*> slots;
    {
        std::lock_guard lock(StateLock());
        slots = StackSlots(m_Stack);
    }
    CModule_PriorityStackLogicEntry* winner = SelectPriorityEntry(slots);
    // No winner, or a winner without an output, leads to null here: the old GPO is then switched
    // off and no other one on.
    CGpi* output = winner ? winner->GetOutput() : nullptr;
    // Both stay null unless the output changes.
    CGpi* off = nullptr;
    CGpi* on = nullptr;
    {
        std::lock_guard lock(StateLock());
        // The same winner as before ends the evaluation, with no switching and no notification.
        if (winner == m_CurrentEntry.Get())
            return;
        m_CurrentEntry = winner;
        // Two entries may share one output. When the winner moves between them the GPO stays on
        // without a break, but listeners still hear of the new entry.
        if (output != m_CurrentGpo.Get())
        {
            off = m_CurrentGpo.Get();
            on = output;
            m_CurrentGpo = output;
        }
    }
    // GPO requests leave after the module's lock: first the old one off, then the new one on.
    SetGpo(off, false);
    // Example: the winner changes from an entry on GPO 1 to one on GPO 2. GPO 1 goes off, GPO 2
    // goes on, then listeners are told.
    SetGpo(on, true);
    // Comes last, when the new entry and GPO are already stored, so listeners that ask for the
    // current ones get the new pair.
    NotifyChanged(psd::kStateChanged);
}
