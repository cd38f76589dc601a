/*
 * Builds a tree of tagged elements and turns it into one contiguous little-endian buffer. The
 * typed Add calls encode their value to bytes and pass through AddElement, which creates a leaf
 * and has the node adopt it; child nodes adopt themselves from their constructor. Adoption and
 * removal carry size changes up the parent chain, so the root knows the total at any moment.
 * ExpressFlatten allocates from that total, and CopyTo then writes depth first without bounds
 * checks, which makes correct sizes the condition for staying inside the buffer.
 */
#include "comm/express.h"

#include <algorithm>
#include <cstring>

#include "core/matrix_component.h"
#include "core/trace.h"
#include "platform/text_encoding.h"

namespace {

/// Bytes of a node's subtree size in front of its payload.
constexpr uint32_t kSubtreeFieldSize = 4;

void Put16(uint8_t* out, uint16_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Emits the low `width` bytes, lowest first: 258 with width 4 becomes 02 01 00 00. The width must
// not exceed 8, or the shift would reach the 64 bits of the value.
void Append(std::vector<uint8_t>& bytes, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

/// The little-endian bytes of a value; none for 0 when `emptyWhenZero`.
std::vector<uint8_t> ValueBytes(uint64_t value, int width, bool emptyWhenZero)
{
    std::vector<uint8_t> bytes;
    if (!(emptyWhenZero && value == 0))
        Append(bytes, value, width);
    return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Elements

CExpressElement::CExpressElement(uint16_t tag, uint16_t type, uint16_t flags) : m_Flags(flags), m_Tag(tag), m_Type(type)
{
}

CExpressElement::CExpressElement(CExpressNode* parent, uint16_t tag, uint16_t type, uint16_t flags, const void* data,
                                 uint32_t length)
    : m_Flags(flags), m_Tag(tag), m_Type(type), m_pParent(parent), m_pRoot(parent->RootNode())
{
    // Null data with a length gives zero bytes, which AddBytes16 relies on for a missing identity.
    // An empty vector may also hand in a null pointer, but its length is 0, so both branches leave
    // the payload empty.
    if (data)
        m_Payload.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    else
        m_Payload.assign(length, 0);
}

CExpressElement::~CExpressElement() = default;

void CExpressElement::WriteHeader(uint8_t* out) const
{
    // The call is virtual, so a node's header also counts the four bytes of its subtree field,
    // while a leaf's counts header and payload only.
    Put32(out, GetElementSize());
    Put16(out + 4, m_Flags);
    Put16(out + 6, m_Tag);
    Put16(out + 8, m_Type);
}

uint32_t CExpressElement::CopyTo(uint8_t* out) const
{
    WriteHeader(out);
    if (!m_Payload.empty())
        std::memcpy(out + kHeaderSize, m_Payload.data(), m_Payload.size());
    return GetElementSize();
}

uint32_t CExpressElement::Dump(int depth, uint32_t position) const
{
    const std::string indent(static_cast<size_t>(std::max(depth, 0)) * 2, ' ');
    TracePlain("\v%08x %s %08d,%04x,%04x,%04x", position, indent.c_str(), GetElementSize(), m_Flags, m_Tag, m_Type);
    return position + GetElementSize();
}

// ---------------------------------------------------------------------------------------------
// Nodes

CExpressNode::CExpressNode() : CExpressElement(0, eeExpress_Node, 0), m_bRoot(true) {}

CExpressNode::CExpressNode(CExpressNode* parent, uint16_t tag, const void* data, uint32_t length)
    : CExpressElement(tag, eeExpress_Node, 0)
{
    m_Payload.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    // The size must be set before Adopt, because the parent grows by the subtree size it reads
    // from this node. At this point that is the node alone; descendants added later reach the
    // ancestors through Grow.
    m_SubtreeSize = GetElementSize();
    if (parent)
    {
        m_pParent = parent;
        // The root is looked up once and kept, so a node has to be attached to its final tree
        // before it gets children of its own.
        m_pRoot = parent->RootNode();
        parent->Adopt(this);
    }
}

namespace {

std::vector<uint8_t> NodePayload(uint16_t kind, uint64_t value, int width)
{
    std::vector<uint8_t> bytes;
    Append(bytes, kind, 2);
    Append(bytes, value, width);
    return bytes;
}

}  // namespace

// The length 6 is the 2-byte kind plus the 4-byte value, giving an element of 10 + 4 + 6 = 20
// bytes. The temporary vector lives until the delegated constructor returns, by which time the
// payload has been copied.
CExpressNode::CExpressNode(CExpressNode* parent, uint16_t tag, uint32_t value)
    : CExpressNode(parent, tag, NodePayload(eeExpress_Integer, value, 4).data(), 6)
{
}

// Here the length is 2 + 8 = 10 and the element 24 bytes; it must match what NodePayload builds,
// since the pointer carries no size.
CExpressNode::CExpressNode(CExpressNode* parent, uint16_t tag, const CMatrix_Component* component)
    : CExpressNode(parent, tag, NodePayload(eeExpress_Rsn, ComponentRsn(component).GetValue(), 8).data(), 10)
{
}

CExpressNode::~CExpressNode()
{
    // Children first, each without touching the sizes of a tree that goes as a whole.
    while (!m_Children.empty())
        m_Children.pop_back();
}

uint32_t CExpressNode::GetElementSize() const
{
    return kHeaderSize + kSubtreeFieldSize + static_cast<uint32_t>(m_Payload.size());
}

// Takes over a heap pointer that nothing else may delete. The child's flattened size must already
// be final for its present content, as it is read once here.
void CExpressNode::Adopt(CExpressElement* child)
{
    m_Children.emplace_back(child);
    Grow(child->GetFlattenedSize());
}

// The walk starts at this node and ends at the root, whose parent is null. An 11-byte leaf under a
// 20-byte value node makes that node's subtree 31 and raises every ancestor by 11.
void CExpressNode::Grow(uint32_t bytes)
{
    for (CExpressNode* node = this; node; node = node->m_pParent)
        node->m_SubtreeSize += bytes;
}

void CExpressNode::Shrink(uint32_t bytes)
{
    for (CExpressNode* node = this; node; node = node->m_pParent)
        node->m_SubtreeSize -= bytes;
}

CExpressElement* CExpressNode::AddElement(uint16_t tag, uint16_t type, const void* data, uint32_t length,
                                          uint16_t flags)
{
    auto* element = new CExpressElement(this, tag, type, flags, data, length);
    Adopt(element);
    return element;
}

bool CExpressNode::RemoveChild(const CExpressElement* child)
{
    const auto it = std::find_if(m_Children.begin(), m_Children.end(),
                                 [child](const std::unique_ptr<CExpressElement>& own) { return own.get() == child; });
    if (it == m_Children.end())
        return false;
    // The size has to be read before the erase destroys the child. It covers the child's whole
    // subtree, so the ancestors lose exactly what they gained. Components recorded in the root's
    // reference list stay there.
    Shrink((*it)->GetFlattenedSize());
    m_Children.erase(it);
    return true;
}

CExpressElement* CExpressNode::AddText(uint16_t tag, std::string_view text)
{
    // The view need not be zero-terminated, so the terminator is added here and counted in the
    // length: "OK" has a 3-byte payload and a 13-byte element.
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return AddElement(tag, eeExpress_Text, bytes.data(), static_cast<uint32_t>(bytes.size()), kFlagText);
}

CExpressElement* CExpressNode::AddString(uint16_t tag, const char16_t* text)
{
    // The null test comes first because a string view cannot be built from a null pointer.
    return AddText(tag, text ? platform::Utf16ToUtf8(std::u16string_view(text)) : std::string());
}

CExpressElement* CExpressNode::AddWideText(uint16_t tag, const char16_t* text, size_t count)
{
    return AddText(tag, text ? platform::Utf16ToUtf8(std::u16string_view(text, count)) : std::string());
}

CExpressElement* CExpressNode::AddFlag(uint16_t tag, uint32_t value)
{
    const std::vector<uint8_t> bytes = ValueBytes(value, 4, true);
    return AddElement(tag, eeExpress_Flag, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

CExpressElement* CExpressNode::AddInteger(uint16_t tag, int32_t value)
{
    // Negative values keep their two's complement pattern: -2 is stored as FE FF FF FF. Zero gives
    // an empty payload and a bare 10-byte element.
    const std::vector<uint8_t> bytes = ValueBytes(static_cast<uint32_t>(value), 4, true);
    return AddElement(tag, eeExpress_Integer, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

CExpressElement* CExpressNode::AddInt64(uint16_t tag, int64_t value)
{
    const std::vector<uint8_t> bytes = ValueBytes(static_cast<uint64_t>(value), 8, true);
    return AddElement(tag, eeExpress_Int64, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

CExpressElement* CExpressNode::AddQword(uint16_t tag, uint64_t value)
{
    const std::vector<uint8_t> bytes = ValueBytes(value, 8, true);
    return AddElement(tag, eeExpress_Qword, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

CExpressElement* CExpressNode::AddByte(uint16_t tag, uint8_t value)
{
    return AddElement(tag, eeExpress_Byte, &value, 1);
}

CExpressElement* CExpressNode::AddPair(uint16_t tag, int32_t first, int32_t second)
{
    std::vector<uint8_t> bytes;
    Append(bytes, static_cast<uint32_t>(first), 4);
    Append(bytes, static_cast<uint32_t>(second), 4);
    return AddElement(tag, eeExpress_Pair, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

CExpressElement* CExpressNode::AddRect(uint16_t tag, const SExpressRect& rect)
{
    std::vector<uint8_t> bytes;
    for (int32_t value : {rect.left, rect.top, rect.right, rect.bottom})
        Append(bytes, static_cast<uint32_t>(value), 4);
    return AddElement(tag, eeExpress_Rect, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

CExpressElement* CExpressNode::AddComponentReference(uint16_t tag, const CMatrix_Component* component)
{
    const std::vector<uint8_t> bytes = ValueBytes(ComponentRsn(component).GetValue(), 8, true);
    return AddElement(tag, eeExpress_Rsn, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

CExpressElement* CExpressNode::AddRsn(uint16_t tag, RSN rsn)
{
    // Unlike AddComponentReference, zero is written out as 8 bytes, so the element is 18 bytes
    // long for any RSN.
    const std::vector<uint8_t> bytes = ValueBytes(rsn.GetValue(), 8, false);
    return AddElement(tag, eeExpress_Rsn, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

CExpressElement* CExpressNode::AddBytes16(uint16_t tag, const uint8_t* bytes)
{
    return AddElement(tag, eeExpress_Bytes16, bytes, 16);
}

CExpressElement* CExpressNode::AddColor(uint16_t tag, uint32_t color)
{
    // Zero is a real colour value, so its 4 bytes are kept rather than shortened to an empty
    // payload.
    const std::vector<uint8_t> bytes = ValueBytes(color, 4, false);
    return AddElement(tag, eeExpress_Color, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

CExpressElement* CExpressNode::AddBlob(uint16_t tag, const void* data, uint32_t length)
{
    return AddElement(tag, eeExpress_Blob, data, length);
}

void CExpressNode::AddReferencedComponent(const CMatrix_Component* component)
{
    if (!component)
        return;
    // Keeps the list at the root, so a component recorded from different nodes appears once.
    // Entries are compared by address and are not owned.
    std::vector<const CMatrix_Component*>& list = RootNode()->m_Referenced;
    if (std::find(list.begin(), list.end(), component) == list.end())
        list.push_back(component);
}

const std::vector<const CMatrix_Component*>& CExpressNode::GetReferencedComponents() const
{
    return RootNode()->m_Referenced;
}

uint32_t CExpressNode::CopyTo(uint8_t* out) const
{
    uint32_t written = 0;
    if (!m_bRoot)
    {
        WriteHeader(out);
        // The header holds the size of this element alone, and this field the distance from its
        // start to the end of its last descendant. A reader can step into the children with the
        // first or skip them with the second.
        Put32(out + kHeaderSize, m_SubtreeSize);
        std::memcpy(out + kHeaderSize + kSubtreeFieldSize, m_Payload.data(), m_Payload.size());
        written = GetElementSize();
    }
    // Each child starts where the previous one ended, so the returned counts must equal the bytes
    // really written. For a root, `written` is still 0 and the first child lands at `out` itself.
    for (const auto& child : m_Children)
        written += child->CopyTo(out + written);
    return written;
}

uint32_t CExpressNode::Dump(int depth, uint32_t position) const
{
    uint32_t next = position;
    if (!m_bRoot)
    {
        const std::string indent(static_cast<size_t>(std::max(depth, 0)) * 2, ' ');
        // The value after ~CA is the position just past the subtree: a 20-byte node at 0 with one
        // 11-byte leaf shows 0000001f, and the leaf is traced at 00000014.
        TracePlain("\v%08x %s %08d,%04x,%04x,%04x~CA %08x %d", position, indent.c_str(), GetElementSize(), m_Flags, m_Tag,
                   m_Type, position + m_SubtreeSize, m_SubtreeSize);
        next += GetElementSize();
    }
    for (const auto& child : m_Children)
        next = child->Dump(depth + 1, next);
    return next;
}

// ---------------------------------------------------------------------------------------------
// Root

bool CExpress::ExpressFlatten(size_t frontReserve, const uint8_t*& buffer, size_t& length, size_t backReserve)
{
    m_Buffer.clear();
    // With reserves of 4 and 2 around 31 bytes of descendants the length is 37, and 45 bytes are
    // allocated. CopyTo overwrites just the 31 in the middle.
    m_Length = frontReserve + m_SubtreeSize + backReserve;
    m_FrontReserve = frontReserve;
    m_Buffer.assign(m_Length + kSlackBytes, kFillByte);
    CopyTo(m_Buffer.data() + frontReserve);
    // Points at the front reserve, not at the first element, so the caller can fill in the
    // reserved bytes around the tree.
    buffer = m_Buffer.data();
    length = m_Length;
    return true;
}

std::vector<uint8_t> CExpress::GetFlattened() const
{
    // The copy includes both reserves. Before the first flattening the length is 0 and the result
    // is empty.
    return std::vector<uint8_t>(m_Buffer.begin(), m_Buffer.begin() + static_cast<std::ptrdiff_t>(m_Length));
}

void CExpress::DumpTree() const
{
    const std::string dashes = "\v" + std::string(100, '-');
    TracePlain("%s", dashes.c_str());
    // The root prints no line of its own, so starting at -1 puts its children at depth 0.
    // Positions count from the first descendant and leave out the front reserve.
    Dump(-1, 0);
    TracePlain("%s", dashes.c_str());
}
