/*
 * Turns received octets into a tree of nodes, one octet at a time, and finds the next frame start
 * after bad input. The framing ReadByte watches for the start pattern and passes the octets of a
 * frame to the state machine, whose tag, length, value and terminator steps fill in the current
 * element. OnContainerBegin and OnItemReady carry a described element to the tree builder, which
 * inserts it under the last entry of m_Open. Failures travel up as CEmber_Exception; the framing
 * layer catches them and resets, while a caller of the lower layers must call Reset itself.
 */
#include "ember/ember_reader.h"

#include "core/precise_clock.h"
#include "core/trace.h"
#include "ember/ember_ber.h"

namespace ember_reader_detail {

// Used both as the mask for the low five tag bits and, when all five are set, as the sign that the
// number follows in further octets.
inline constexpr uint8_t kLongTag = 0x1F;
inline constexpr uint8_t kMoreOctets = 0x80;
inline constexpr uint8_t kLongLength = 0x80;
/// Tag octets an element may have seen before the next one (one octet and six more).
inline constexpr size_t kMaxTagOctetsSeen = 6;
/// A length takes at most the first octet and four more.
inline constexpr size_t kMaxLengthOctets = 5;
/// Zero octets after the first one of a terminator.
inline constexpr size_t kTerminatorRest = 3;
// Numbers up to 30 fit the low five tag bits; 31 in those bits announces the long form.
inline constexpr uint32_t kMaxUniversalType = 30;
inline constexpr uint64_t kTraceIntervalMs = 1000;

}  // namespace ember_reader_detail

// --- CEmber_ReaderBase -----------------------------------------------------------------------

void CEmber_ReaderBase::ResetElement()
{
    // The state machine tests these defaults: class 0 tells ReadTagOctet that the outer tag is
    // still to come, and type 0 tells ReadLengthOctet that it is reading the outer length. If
    // either stayed set, the next element would be read as if it were half done.
    m_OuterTag = SEmber_Tag();
    m_OuterLength = 0;
    m_Type = 0;
    m_Constructed = false;
    m_Value.clear();
}

void CEmber_ReaderBase::Fail(int32_t code, const std::string& text)
{
    throw CEmber_Exception(code, text);
}

// --- CEmber_AsyncReader ----------------------------------------------------------------------

void CEmber_AsyncReader::Fail(int32_t code, const std::string& text)
{
    // The path is the open containers followed by the current element, so a container must not be
    // in m_Containers while it is itself the current element, or its tag would show twice. Before
    // an outer tag has been read the element shows as U-0.
    std::string path = "@";
    for (const SEmber_AsyncContainer& container : m_Containers)
        path += container.tag.ToText() + "/";
    path += m_OuterTag.ToText() + ": " + text;
    throw CEmber_Exception(code, path);
}

void CEmber_AsyncReader::Reset()
{
    m_State = EState::eeTag;
    m_Collected.clear();
    m_Seen = 0;
    m_Expected = 0;
    m_Containers.clear();
    m_RootOctets = 0;
    m_RootNodes = 0;
    ResetElement();
}

bool CEmber_AsyncReader::IsAtFrameStart() const
{
    // consumed is still 0 right after the frame's last header octet, because that octet was
    // counted before the container was pushed.
    return m_Containers.size() == 1 && m_Containers[0].consumed == 0 &&
           m_Containers[0].tag == SEmber_Tag(kEmberClassApplication, kEmberFrameTagNumber) &&
           m_Containers[0].type == eeEmberType_Sequence;
}

void CEmber_AsyncReader::NextState(EState state)
{
    // m_Expected keeps its old value; the length and value steps depend on it being set anew
    // before they compare m_Seen with it.
    m_State = state;
    m_Collected.clear();
    m_Seen = 0;
}

void CEmber_AsyncReader::ReadByte(uint8_t octet)
{
    if (++m_RootOctets > kEmberMaxFrameOctets)
        Fail(eeEmber_FrameTooLong, GetEmberErrorText(eeEmber_FrameTooLong));
    m_Collected.push_back(octet);
    // The octet is charged to the container that is open before it is handled. A child's header
    // therefore counts in its parent, and the child itself starts at 0.
    if (!m_Containers.empty())
        ++m_Containers.back().consumed;

    bool completed = false;
    switch (m_State) {
    case EState::eeTag: completed = ReadTagOctet(octet); break;
    case EState::eeLength: completed = ReadLengthOctet(octet); break;
    case EState::eeValue: completed = ReadValueOctet(); break;
    case EState::eeTerminator: completed = ReadTerminatorOctet(octet); break;
    }
    CloseContainers(completed);
    // With no container left, the next octet begins a new root element. Without this restart a
    // long stream of small frames would run into the bounds meant for one root.
    if (completed && m_Containers.empty()) {
        m_RootOctets = 0;
        m_RootNodes = 0;
    }
}

bool CEmber_AsyncReader::ReadTagOctet(uint8_t octet)
{
    using namespace ember_reader_detail;
    // A zero starts a terminator only where an outer tag could start. As the first octet of an
    // inner tag it goes on through the code below and is refused as type 0.
    const bool atElementStart = m_Seen == 0 && m_OuterTag.tagClass == 0;
    if (octet == 0 && atElementStart) {
        NextState(EState::eeTerminator);
        return false;
    }
    // m_Seen is the count before this octet, so 0 to 6 let seven octets in and the eighth is
    // refused.
    if (m_Seen > kMaxTagOctetsSeen)
        Fail(eeEmber_TagOctets, GetEmberErrorText(eeEmber_TagOctets));
    const bool more = m_Seen == 0 ? (octet & kLongTag) == kLongTag : (octet & kMoreOctets) != 0;
    ++m_Seen;
    if (more)
        return false;

    const uint8_t lead = m_Collected[0];
    uint64_t number = lead & kLongTag;
    // Six continuation octets carry 42 bits, so the 64-bit number cannot overflow before the range
    // check. For example 90 80 80 80 00 gives 0x10 << 28 = 2^32, one more than is accepted.
    if (m_Collected.size() > 1) {
        number = 0;
        for (size_t i = 1; i < m_Collected.size(); ++i)
            number = (number << 7) | (m_Collected[i] & 0x7F);
        if (number > UINT32_MAX)
            Fail(eeEmber_TagOctets, GetEmberErrorText(eeEmber_TagOctets));
    }
    const auto tagClass = static_cast<uint8_t>(lead & kEmberClassMask);
    const bool constructed = (lead & kEmberConstructed) != 0;

    if (m_OuterTag.tagClass == 0) {
        // Refusing this class also keeps class 0 free as the mark for "no outer tag yet".
        if (tagClass == kEmberClassUniversal)
            Fail(eeEmber_UniversalOuterTag, GetEmberErrorText(eeEmber_UniversalOuterTag));
        if (!constructed)
            Fail(eeEmber_PrimitiveOuterTag, GetEmberErrorText(eeEmber_PrimitiveOuterTag));
        m_OuterTag = SEmber_Tag(tagClass, static_cast<uint32_t>(number));
    } else {
        m_Constructed = constructed;
        // The high bit keeps APPLICATION numbers apart from universal ones: 7F 28 becomes 40 |
        // 0x80000000. As number 0 is refused for universal types, an accepted inner tag leaves
        // m_Type nonzero, which the length step relies on.
        if (tagClass == kEmberClassApplication && number < kEmberApplicationTypeFlag)
            m_Type = static_cast<int32_t>(number | kEmberApplicationTypeFlag);
        else if (tagClass != kEmberClassUniversal && tagClass != kEmberClassApplication)
            Fail(eeEmber_NonUniversalInnerTag, GetEmberErrorText(eeEmber_NonUniversalInnerTag));
        else if (tagClass == kEmberClassApplication || number == 0 || number > kMaxUniversalType)
            Fail(eeEmber_InvalidType, GetEmberErrorText(eeEmber_InvalidType));
        else
            m_Type = static_cast<int32_t>(number);
    }
    NextState(EState::eeLength);
    return false;
}

bool CEmber_AsyncReader::ReadLengthOctet(uint8_t octet)
{
    using namespace ember_reader_detail;
    if (m_Seen == 0) {
        // 81 to 84 announce one to four further octets. 80 has no count bits, so it is complete by
        // itself and stands for the indefinite length. 85 would make six octets and fails at once.
        m_Expected = (octet & kLongLength) ? 1u + (octet & 0x7F) : 1u;
        if (m_Expected > kMaxLengthOctets)
            Fail(eeEmber_LengthOctets, GetEmberErrorText(eeEmber_LengthOctets));
    }
    if (++m_Seen < m_Expected)
        return false;

    int64_t length = 0;
    if (m_Expected == 1) {
        length = octet == kEmberIndefiniteOctet ? kEmberIndefinite : octet;
    } else {
        // Big-endian, with at most four octets, so the result stays within 0xFFFFFFFF and can
        // never become negative like the indefinite mark. 84 00 10 00 00 gives 1,048,576.
        for (size_t i = 1; i < m_Collected.size(); ++i)
            length = (length << 8) | m_Collected[i];
    }

    if (m_Type == 0) {
        // The outer length: checked, kept, not used (an element ends by its inner length).
        if (length == 0)
            Fail(eeEmber_ZeroOuterLength, GetEmberErrorText(eeEmber_ZeroOuterLength));
        m_OuterLength = length;
        // The inner tag is read in the same state as the outer one; the outer tag now being set is
        // what tells them apart.
        NextState(EState::eeTag);
        return false;
    }
    if (m_Constructed) {
        NextState(EState::eeTag);
        OpenContainer(length);
        // An empty container is complete as soon as it is open. Returning true lets
        // CloseContainers end it in the same step, together with any parent that ends there too.
        return length == 0;
    }
    if (length == kEmberIndefinite)
        Fail(eeEmber_IndefinitePrimitive, GetEmberErrorText(eeEmber_IndefinitePrimitive));
    if (static_cast<uint64_t>(length) > kEmberMaxValueOctets)
        Fail(eeEmber_ValueTooLong, GetEmberErrorText(eeEmber_ValueTooLong));
    if (length > 0) {
        NextState(EState::eeValue);
        m_Expected = static_cast<size_t>(length);
        return false;
    }
    // No value octet will follow, so the element completes on its length octet, with m_Value empty
    // as ResetElement left it.
    NextState(EState::eeTag);
    CountNode();
    OnItemReady();
    ResetElement();
    return true;
}

bool CEmber_AsyncReader::ReadValueOctet()
{
    if (++m_Seen < m_Expected)
        return false;
    // Must come before NextState, which clears m_Collected. The swap hands the octets over without
    // copying them.
    m_Value.swap(m_Collected);
    NextState(EState::eeTag);
    CountNode();
    OnItemReady();
    ResetElement();
    return true;
}

bool CEmber_AsyncReader::ReadTerminatorOctet(uint8_t octet)
{
    // The tag state has already taken the first zero, so the container is checked from the second
    // octet on.
    if (m_Containers.empty() || m_Containers.back().length != kEmberIndefinite)
        Fail(eeEmber_UnexpectedTerminator, GetEmberErrorText(eeEmber_UnexpectedTerminator));
    if (octet != 0)
        Fail(eeEmber_NonZeroTerminator, GetEmberErrorText(eeEmber_NonZeroTerminator));
    if (++m_Seen < ember_reader_detail::kTerminatorRest)
        return false;
    SEmber_AsyncContainer& newest = m_Containers.back();
    // Gives the container a definite length equal to what it consumed, its four zeros included.
    // That meets the end condition in CloseContainers, which also adds this length to the parent.
    newest.length = static_cast<int64_t>(newest.consumed);
    NextState(EState::eeTag);
    return true;
}

void CEmber_AsyncReader::OpenContainer(int64_t length)
{
    if (length != kEmberIndefinite && static_cast<uint64_t>(length) > kEmberMaxFrameOctets)
        Fail(eeEmber_FrameTooLong, GetEmberErrorText(eeEmber_FrameTooLong));
    // The frame counts as a level itself, which leaves 127 for the containers below it.
    if (m_Containers.size() >= kEmberMaxDepth)
        Fail(eeEmber_TooDeep, GetEmberErrorText(eeEmber_TooDeep));
    CountNode();
    // The event comes before the push, so that a failure in it is reported with the parents' path
    // and this element's tag once. ResetElement has to wait until both have used the element.
    OnContainerBegin();
    m_Containers.push_back(SEmber_AsyncContainer{m_OuterTag, m_Type, length, 0});
    ResetElement();
}

void CEmber_AsyncReader::CountNode()
{
    // Called before the event for the node, so an element over the bound is never built. Leaves of
    // types the tree skips count as well.
    if (++m_RootNodes > kEmberMaxFrameNodes)
        Fail(eeEmber_TooManyNodes, GetEmberErrorText(eeEmber_TooManyNodes));
}

void CEmber_AsyncReader::CloseContainers(bool completed)
{
    // The cast turns the -1 of an indefinite length into the largest uint64_t, which keeps such a
    // container open until its terminator. It is a loop because one octet can end several levels:
    // in 31 04 A2 02 30 00 the last octet opens and ends the empty sequence, and the set has then
    // consumed 4 of 4 and ends too.
    while (!m_Containers.empty() &&
           m_Containers.back().consumed >= static_cast<uint64_t>(m_Containers.back().length)) {
        // The container's length is used up in the middle of a child. With 31 02 66 03 the count
        // reaches 2 at the child's outer length, and the path names that child.
        if (!completed)
            Fail(eeEmber_UnexpectedEnd, GetEmberErrorText(eeEmber_UnexpectedEnd));
        const SEmber_AsyncContainer closed = m_Containers.back();
        m_Containers.pop_back();
        // The children have reused the element fields, so the container's own description is put
        // back for OnItemReady.
        m_OuterTag = closed.tag;
        m_Type = closed.type;
        m_OuterLength = closed.length;
        m_Constructed = true;
        OnItemReady();
        // The parent has already counted the child's header octet by octet; this adds the
        // contents.
        if (!m_Containers.empty())
            m_Containers.back().consumed += static_cast<uint64_t>(closed.length);
        ResetElement();
    }
}

// --- CEmber_AsyncReader_DOM ------------------------------------------------------------------

CEmber_AsyncReader_DOM::CEmber_AsyncReader_DOM() = default;
CEmber_AsyncReader_DOM::~CEmber_AsyncReader_DOM() = default;

void CEmber_AsyncReader_DOM::Reset()
{
    CEmber_AsyncReader::Reset();
    // m_Open points into the partly built tree, so both must go together. For a complete root it
    // is already empty.
    if (!m_RootComplete)
        m_Root.reset();
    m_Open.clear();
}

std::unique_ptr<CEmber_Container> CEmber_AsyncReader_DOM::TakeRoot()
{
    if (!m_RootComplete)
        return nullptr;
    m_RootComplete = false;
    return std::move(m_Root);
}

void CEmber_AsyncReader_DOM::InsertIntoCurrent(CEmber_Node* node)
{
    // The tree's exception does not know the position in the stream. Fail throws it again with the
    // same code and the path in front, for instance for a repeated tag in a set.
    try {
        m_Open.back()->InsertChild(node, true);
    } catch (const CEmber_Exception& failure) {
        Fail(failure.GetCode(), failure.GetText());
    }
}

void CEmber_AsyncReader_DOM::OnContainerBegin()
{
    std::unique_ptr<CEmber_Container> container;
    const SEmber_Tag tag = m_OuterTag;
    if (m_Type == eeEmberType_Sequence && tag == SEmber_Tag(kEmberClassApplication, kEmberFrameTagNumber))
        container = std::make_unique<CEmber_Frame>();
    else if (m_Type == eeEmberType_Sequence)
        container = std::make_unique<CEmber_Sequence>(tag.tagClass, tag.number);
    else if (m_Type == eeEmberType_Set)
        container = std::make_unique<CEmber_Set>(tag.tagClass, tag.number, nullptr, true);
    else
        container = std::make_unique<CEmber_Container>(tag.tagClass, tag.number, nullptr, m_Type, false);

    // A root is complete only when no container is open, so a container beginning now is a new
    // root and replaces the one that was not taken.
    if (m_RootComplete) {
        m_Root.reset();
        m_RootComplete = false;
    }
    CEmber_Container* opened = container.get();
    if (m_Open.empty()) {
        m_Root = std::move(container);
    } else {
        // The parent takes ownership only once the insertion has succeeded. If it throws, the
        // unique_ptr still frees the container.
        InsertIntoCurrent(opened);
        container.release();
    }
    m_Open.push_back(opened);
    OnContainerOpened(opened);
}

std::unique_ptr<CEmber_Node> CEmber_AsyncReader_DOM::MakeLeaf() const
{
    const uint8_t cls = m_OuterTag.tagClass;
    const uint32_t number = m_OuterTag.number;
    const uint8_t* data = m_Value.data();
    const size_t count = m_Value.size();
    switch (m_Type) {
    case eeEmberType_Boolean:
        return std::make_unique<CEmber_Leaf_Boolean>(cls, number, EmberDecodeBoolean(data, count));
    case eeEmberType_Integer:
        // The octet count picks the class, not the value: up to four octets give a 32-bit leaf,
        // and five give a 64-bit one even if the number would fit in 32 bits.
        if (count < 5)
            return std::make_unique<CEmber_Leaf_Integer>(
                cls, number, static_cast<int32_t>(EmberDecodeInteger(data, count, 4, eeEmber_InvalidInteger)));
        return std::make_unique<CEmber_Leaf_Long>(cls, number, EmberDecodeInteger(data, count, 8, eeEmber_InvalidLong));
    case eeEmberType_OctetString:
        return std::make_unique<CEmber_Leaf_ByteArray>(cls, number, data, count);
    case eeEmberType_Real:
        return std::make_unique<CEmber_Leaf_Real>(cls, number, EmberDecodeReal(data, count));
    case eeEmberType_Utf8String:
        return std::unique_ptr<CEmber_Node>(CEmber_Leaf_String::FromCodePage(cls, number, data, count));
    case eeEmberType_RelativeOid:
        return std::make_unique<CEmber_Leaf_ObjectIdentifier>(cls, number, EmberDecodeObjectIdentifier(data, count));
    case eeEmberType_GeneralizedTime:
        return std::make_unique<CEmber_Leaf_Time>(cls, number, EmberParseTime(data, count));
    default:
        return nullptr;
    }
}

void CEmber_AsyncReader_DOM::OnItemReady()
{
    if (m_Constructed) {
        // m_RootComplete is set before the hook so that a subclass can take the root there.
        // Afterwards `current` may be gone and must not be used.
        CEmber_Container* current = m_Open.back();
        m_Open.pop_back();
        if (m_Open.empty())
            m_RootComplete = true;
        OnNodeComplete(current);  // may take the root
        return;
    }
    std::unique_ptr<CEmber_Node> leaf;
    try {
        leaf = MakeLeaf();
    } catch (const CEmber_Exception& failure) {
        Fail(failure.GetCode(), failure.GetText());
    }
    if (!leaf)
        return;  // a type the tree does not hold: skipped
    // Comes after the skip, so a leaf of a type the tree does not hold is passed over even at the
    // top level.
    if (m_Open.empty())
        Fail(eeEmber_OutsideContainer, GetEmberErrorText(eeEmber_OutsideContainer));
    // As with containers, release follows the insertion; the hook then gets a node that is already
    // in its place in the tree.
    InsertIntoCurrent(leaf.get());
    CEmber_Node* inserted = leaf.release();
    OnNodeComplete(inserted);
}

// --- CEmber_AsyncReader_Framing --------------------------------------------------------------

CEmber_AsyncReader_Framing::CEmber_AsyncReader_Framing(std::string traceName) : m_TraceName(std::move(traceName)) {}

// In 7F 7F 8F the second 7F does not fit position 1, but it counts as a new first octet, so the 8F
// after it still matches.
bool CEmber_AsyncReader_Framing::MatchPattern(uint8_t octet)
{
    // No proper prefix of the pattern is also its suffix, so after a mismatch only the first
    // pattern octet can start a new match.
    if (octet == kEmberFramePattern[m_PatternPos])
        ++m_PatternPos;
    else
        m_PatternPos = octet == kEmberFramePattern[0] ? 1 : 0;
    if (m_PatternPos < sizeof kEmberFramePattern)
        return false;
    m_PatternPos = 0;
    return true;
}

void CEmber_AsyncReader_Framing::ReadByte(uint8_t octet)
{
    // Runs before the octet is parsed and also inside a frame, so the pattern position stays in
    // step with the stream even when parsing fails.
    const bool frameStart = MatchPattern(octet);
    if (!m_InFrame) {
        if (frameStart)
            StartFrame();
        return;
    }
    try {
        CEmber_AsyncReader::ReadByte(octet);
    } catch (const CEmber_Exception& failure) {
        // The octet that failed may also be the last one of a start pattern. It will not be seen
        // again, so the new frame has to be started here.
        Drop(failure);
        if (frameStart)
            StartFrame();
        return;
    }
    // A start pattern that is not the beginning of the element just read starts a new frame;
    // whatever was open was the rest of a damaged one.
    if (frameStart && m_InFrame && !IsAtFrameStart()) {
        // Built directly and not through Fail, so the text carries no path.
        Drop(CEmber_Exception(eeEmber_FrameRestart));
        StartFrame();
    }
}

void CEmber_AsyncReader_Framing::ReadBlock(const uint8_t* data, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        ReadByte(data[i]);
}

void CEmber_AsyncReader_Framing::StartFrame()
{
    // The search has already used up the pattern octets, so they are replayed from the constant to
    // open the frame. The qualified call goes past MatchPattern, whose position must follow the
    // stream and not the replay.
    Reset();
    m_InFrame = true;
    for (uint8_t octet : kEmberFramePattern)
        CEmber_AsyncReader::ReadByte(octet);
}

void CEmber_AsyncReader_Framing::OnItemReady()
{
    // The base call comes first because its hook may take the root. If it does, m_InFrame stays
    // true and the next octet is read as an element; if the root is still held, the reader goes
    // back to searching.
    CEmber_AsyncReader_DOM::OnItemReady();
    if (HasCompleteRoot())
        m_InFrame = false;
}

void CEmber_AsyncReader_Framing::Drop(const CEmber_Exception& failure)
{
    // The hook and the trace run while the reader still has its open containers. Reset then frees
    // the partial tree, so node pointers handed out for this frame are invalid afterwards.
    OnError(failure);
    TraceDrop(failure);
    Reset();
    m_InFrame = false;
}

void CEmber_AsyncReader_Framing::TraceDrop(const CEmber_Exception& failure)
{
    // At most one line a second per reader; the line tells how many drops went untraced.
    const uint64_t now = GetTimeMs64();
    // The interval runs from the last traced line, not from the last drop, so steady failures
    // still give a line: after one at 0 ms, a drop at 999 ms is counted and one at 1000 ms is
    // traced. m_Traced lets the first drop through whatever the clock shows.
    if (m_Traced && now - m_LastTraceMs < ember_reader_detail::kTraceIntervalMs) {
        ++m_Untraced;
        return;
    }
    const char* separator = m_TraceName.empty() ? "" : " ";
    if (m_Untraced)
        TraceIf(kEmberDebugFlag, "Ember%s%s: frame dropped (%d) %s; %u more dropped before\v", separator,
                m_TraceName.c_str(), failure.GetCode(), failure.GetText().c_str(), m_Untraced);
    else
        TraceIf(kEmberDebugFlag, "Ember%s%s: frame dropped (%d) %s\v", separator, m_TraceName.c_str(),
                failure.GetCode(), failure.GetText().c_str());
    m_Traced = true;
    m_LastTraceMs = now;
    m_Untraced = 0;
}
