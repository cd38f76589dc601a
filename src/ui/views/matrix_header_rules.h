// The rules of the matrix window's header panes (target header above the grid, source header
// left of it, corner), free of Qt: what a slot shows, the family bands' runs and captions, the
// slot selection, the padlock's blink and the stored header sizes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace matrix_header {

/// Header sizes as the configuration stores them are taken within these bounds.
inline constexpr int kMinHeaderSize = 96;
inline constexpr int kMaxHeaderSize = 4096;
/// A stored header size as the window uses it.
int ClampHeaderSize(int32_t size);

/// Width (target header: height) of a slot's family band.
inline constexpr int kFamilyBand = 14;

enum class ESlotFill : uint8_t
{
    Face,
    Selected,
    Locked,
    Related,
    Named,
    NamedRelated,
};

/// What the slot is: whether a header object exists, whether it has its own (jump-point) name.
struct SSlotState
{
    bool targetHeader = true;
    bool hasHeader = false;
    bool selected = false;
    bool locked = false;
    bool related = false;
    bool named = false;
};

/// The slot's background. The source header knows only selected, face and named.
ESlotFill SlotFill(const SSlotState& slot);

enum class ESlotTextColour : uint8_t
{
    Normal,
    Highlight,
    Grey,
    Red,
    Purple,
};

struct SSlotText
{
    std::string text;
    ESlotTextColour colour = ESlotTextColour::Normal;
    /// An empty slot's number, drawn embossed unless selected.
    bool embossed = false;
};

/// The signal's facts a slot writes.
struct SSlotSignal
{
    bool present = false;
    std::string label;  ///< the label of the shown level, no fallback
    std::string name;
    bool tieLine = false;
    /// A tie-line's target-header and source-header references are both set.
    bool tieLineLinked = false;
};

/// The slot's text: the label, else the name in grey; an empty slot "Senke n" / "Quelle n".
SSlotText SlotText(const SSlotSignal& signal, bool targetHeader, bool selected, int index);

/// The run [first, last] of consecutive slots around `index` with the same family as it
/// (`familyOf` gives an identity per slot, 0 for none).
std::pair<int, int> FamilyRun(int index, int count, const std::function<uintptr_t(int)>& familyOf);

/// The family caption over a run `runPixels` long: the name when it fits, else the short name
/// when that fits, else nothing.
std::string FamilyCaption(const std::string& name, const std::string& shortName, int runPixels,
                          const std::function<int(const std::string&)>& textWidth);

/// Slots to paint for a scroll span [from, to) in pixels: two more on each side, within the count.
std::pair<int, int> PaintedSlots(int from, int to, int slotSize, int count);

/// The selection of one header: indices in click order and a bitmap, with the anchor range for
/// Shift-clicks.
class CSlotSelection
{
public:
    bool IsSelected(int index) const;
    bool IsEmpty() const { return m_Order.empty(); }
    const std::vector<int>& Order() const { return m_Order; }
    void Clear();
    void Select(int index, bool on);
    /// A left press on slot `index` of `count`. Returns the pending single selection (-1 none):
    /// a plain press on a selected slot keeps the selection (it may be dragged) and narrows it to
    /// that slot when no drag follows (ApplyPending).
    int Press(int index, int count, bool shift, bool ctrl);
    void ApplyPending(int pending);
    /// Widens the anchor range to every slot (Mark All).
    void SetAnchor(int lowest, int highest);
    int Lowest() const { return m_Lowest; }
    int Highest() const { return m_Highest; }

private:
    std::vector<int> m_Order;
    std::vector<uint16_t> m_Bits;
    int m_Lowest = -1;
    int m_Highest = -1;
};

/// The corner's padlock blink: 8 ticks of 250 ms, toggling the hidden phase.
class CPadlockBlink
{
public:
    static constexpr int kTicks = 8;
    static constexpr int kIntervalMs = 250;

    void Start()
    {
        m_Count = kTicks;
        m_bHidden = true;
    }
    /// One tick; false once the blink is over (the timer stops).
    bool Tick()
    {
        if (m_Count <= 0)
            return false;
        m_bHidden = !m_bHidden;
        if (--m_Count == 0)
        {
            m_bHidden = false;
            return false;
        }
        return true;
    }
    bool IsRunning() const { return m_Count > 0; }
    bool IsHidden() const { return m_bHidden; }

private:
    int m_Count = 0;
    bool m_bHidden = false;
};

/// The state pictures a target slot stacks upwards above its bottom.
enum class ESlotIcon : uint8_t
{
    Sun,          ///< a static tally level
    Lamp,         ///< a level with a GPI item that lights it
    Dot,          ///< a level with a GPI item, lit otherwise
    OutlinedSun,  ///< a level with a GPI item, not lit
    Bars,         ///< a level lit by the signals word
    Dots,         ///< a level lit by the effect word
    Level,        ///< a level lit otherwise
    ReconnectToBlind,
    OnlyViaBlind,
    BothBlind,
    Reserved,  ///< "U": pool reservations or the state's usage mark
    Padlock,
    Marker,       ///< no other picture: the slot's small marker
    PoolInserts,  ///< a source's green "P": switched through its pool inserts (Current mode)
    Related,      ///< Layout mode: the signal follows, is followed or switches with others
    Failed,       ///< "F": the second tally GPI active
    Disabled,     ///< "D": a tally GPI active
    NnLinked,     ///< "N:N"
    Assigned,     ///< the blue "P": bound to a pseudo-device slot with an assigned source
    SourceMarker,  ///< a source slot without pictures: its marker at the right end
};
/// The marker's picture: plain, tie-line, restricted.
enum class ESlotMarker : uint8_t
{
    Plain,
    TieLine,
    Restricted,
};
struct SSlotIcon
{
    ESlotIcon kind = ESlotIcon::Marker;
    int level = -1;  ///< tally level of the level pictures
    int y = 0;       ///< the picture's top, relative to the base 8 pixels above the slot's bottom
    ESlotMarker marker = ESlotMarker::Plain;  ///< the marker's picture
    bool operator==(const SSlotIcon&) const = default;
};
/// What a target slot's pictures depend on.
struct SSlotIconFacts
{
    bool layoutMode = false;
    uint32_t staticTally = 0;
    uint32_t gpiTally = 0;      ///< the source side's GPI word
    uint32_t signalsTally = 0;  ///< the source side's signals word
    uint32_t effectTally = 0;   ///< the source side's effect word
    uint32_t targetEffect = 0;  ///< the target side's effect word
    uint32_t tallyMask = 0;     ///< the tally levels configured for the signal
    uint32_t gpiItems = 0;      ///< levels with a GPI item
    bool reconnectToBlind = false;
    bool onlyViaBlind = false;
    bool reserved = false;
    bool locked = false;
    bool related = false;
    bool tallyActive = false;
    bool secondTallyActive = false;
    bool nnLinked = false;
    bool stateMarked = false;
    bool assignedSourceBound = false;
    bool firstGpiActive = false;
    bool switchRestricted = false;
    bool tieLine = false;
};
struct SSlotIcons
{
    std::vector<SSlotIcon> icons;
    /// The stack's height: the text starts 3 pixels below base - offset.
    int offset = 0;
};
/// The pictures of a target slot: in Layout mode the related picture first; outside Layout mode
/// one per lit tally level (11 pixels each, bars 5 less, at levels 16 and 17 2 less), in Layout
/// mode the blind pictures; then "F" or "D", "N:N", "U", and the blue "P" or else the padlock;
/// the marker (restricted, tie-line or plain) when there is none.
SSlotIcons TargetSlotIcons(const SSlotIconFacts& facts);

/// The marker of a source slot that shows no picture: restricted, tie-line or plain.
SSlotIcon SourceSlotMarker(bool switchRestricted, bool tieLine);

/// One slot of an arrangement in progress; an empty optional stands for an empty slot.
struct SArrangeEntry
{
    /// The slot is being moved away.
    bool marked = false;
    /// Select the slot when the arrangement is applied.
    bool selectAfter = false;
    /// The slot's own name.
    std::string name;
    /// The signal shown (0: none).
    uintptr_t signal = 0;
};
using Arrangement = std::vector<std::optional<SArrangeEntry>>;

/// Inserts an empty slot at `index`; the following slots move one on.
void InsertEmptySlot(Arrangement& arrangement, int index);
/// Deletes every marked entry and appends an empty one for each: the following slots move up.
void RemoveMarkedSlots(Arrangement& arrangement);
/// Fits the arrangement to `count` slots: a shorter one gets empty entries; a longer one may
/// only carry empty entries (or entries without a signal) beyond the count, else false and
/// nothing may be applied.
bool FitArrangement(Arrangement& arrangement, int count);

/// One item of a drag dropped onto a header in Layout mode.
struct SDroppedItem
{
    /// The signal (0: a placeholder standing for an empty slot).
    uintptr_t signal = 0;
    /// Dragged from this header, from slot `fromSlot`, and marked for this header's side.
    bool fromThisHeader = false;
    int fromSlot = -1;
};
/// Whether `items` slots from slot `at` may take a drop without Shift: each exists and is empty,
/// or is selected when the drag comes from this header. With Shift (a move) any slot may.
bool CanDropSlots(int at, int items, int count, bool shift, bool fromThisHeader,
                  const std::function<bool(int)>& isEmpty, const std::function<bool(int)>& isSelected);
/// The drop at slot `at`: the dragged slots of this header (and in the primary view every slot
/// already showing a dragged signal from elsewhere) are marked; a move deletes them (the drop
/// point moving up past each) and inserts the items, else they are emptied and the items
/// overwrite the slots from `at` on. Placed items are selected after; an item from this header
/// takes its slot's name along. `singleStep` places only the first item.
void DropIntoArrangement(Arrangement& arrangement, const std::vector<SDroppedItem>& items, int at, bool move,
                         bool masterView, bool singleStep);
/// The slots a GPI drop binds: one per GPI from slot `at` on, within the count (`singleStep`:
/// the first only).
std::vector<int> GpiDropSlots(int at, int gpis, int count, bool singleStep);

/// Commands of a slot's context menu.
enum ESlotCommand : int
{
    kCommandInsert = 22700,
    kCommandRemove = 22701,
    kCommandClear = 22702,
    kCommandScrollToSource = 23746,
    kCommandConnectBlind = 23771,
    kCommandMasterUnlock = 9998,
    kCommandMasterLock = 9999,
    /// 10000 + n: release lock n of the clicked signal.
    kCommandUnlockFirst = 10000,
    kCommandUnlockLast = 19999,
    /// 32000 + k: scroll to the (k + 1)-th jump point in slot order.
    kCommandJumpFirst = 32000,
    kCommandJumpLast = 32989,
    kCommandSortJumpPoints = 32998,
    kCommandEditJumpPoint = 32999,
    /// 33000 + n: show label level n.
    kCommandLabelFirst = 33000,
    kCommandLabelLast = 33999,
};

struct SMenuItem
{
    int id = 0;  ///< 0: separator, or a submenu
    std::string text;
    bool enabled = true;
    std::vector<SMenuItem> submenu;
    bool checked = false;
};

/// A jump point: a slot whose header has a name of its own.
struct SJumpPoint
{
    int slot = 0;
    std::string name;
};
/// At most this many jump points are listed.
inline constexpr int kMaxJumpPoints = 990;
/// The jump-point part of a slot menu: "• name" items with ids 32000 + their ordinal in slot
/// order, in slot order or (`sorted`) by natural order of the names (empty first; a long list
/// falls into columns as the menu lays itself out). Then "Set or Edit Jump Point" when a
/// signal was clicked and "Sort Jump Points Alphabetical" (checked while sorted).
std::vector<SMenuItem> JumpPointItems(const std::vector<SJumpPoint>& points, bool sorted, bool clickedSignal);
/// The label-level menu: "nn - name" (33000 + n) for every level with a name.
std::vector<SMenuItem> LabelLevelItems(const std::vector<std::string>& levelNames);

/// Search level "All": the levels 0, 1, 2, 3, 5 and 8 in turn.
inline constexpr int kSearchAllLevels = 67;
/// A search's hit: the slot (-1: none) and the level it matched at.
struct SSearchHit
{
    int slot = -1;
    int level = 0;
};
/// The first slot after `position` (then once more from slot 0) whose text at `level` contains
/// `text`, compared in upper case; `textAt` gives a slot's text at a level (level 0 the name,
/// empty for an empty slot).
SSearchHit SearchSlots(const std::string& text, int level, int position, int count,
                       const std::function<std::string(int slot, int level)>& textAt);


/// What the context menu of a slot depends on.
struct SSlotMenuFacts
{
    bool targetHeader = true;
    int mode = 0;  ///< the grid's display mode (-1, 0, 1000)
    bool hasSignal = false;
    bool tieLine = false;
    bool locked = false;
    bool switchingLock = true;
    bool hasSelection = false;
    bool hasView = false;
    /// The label (else the name) of the target's upstream source; empty optional: none.
    std::optional<std::string> upstream;
    /// "description by holder" of each lock of the clicked signal.
    std::vector<std::string> locks;
    /// The jump-point part (JumpPointItems) and the label-level menu (LabelLevelItems).
    std::vector<SMenuItem> jumpPoints;
    std::vector<SMenuItem> labelLevels;
};

/// The slot's context menu, in order.
std::vector<SMenuItem> BuildSlotMenu(const SSlotMenuFacts& facts);

/// The trace block of the corner's marker: the time of day between two dashed rules.
std::string MarkerTraceText(int hours, int minutes, int seconds, int milliseconds);

/// The row to scroll to so that slot n shows with four slots before it.
inline int ScrollPositionFor(int n, int slotSize)
{
    return n < 5 ? 0 : (n - 4) * slotSize;
}

}  // namespace matrix_header
