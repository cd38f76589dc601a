/*
 * Builds and edits a tree of tagged containers and leaves and writes it out as nested BER
 * elements. Containers own their children and keep their encoded header and lengths cached, so a
 * change has to travel: inserting, taking out or retyping adjusts one container, and UpdateLength
 * carries the difference towards the root. Encode copies the cached headers and recurses, so
 * lengths must be current before it runs. Sets keep a tag map beside the child list and must
 * change both together; the dynamic container gives the map up at the first repeated tag.
 */
#include "ember/ember_container.h"

#include <cstring>

#include "ember/ember_ber.h"
#include "ember/ember_exception.h"

namespace ember_container_detail {

// Two end-of-contents marks of two octets: one closes the inner type element, the other the outer
// tag.
inline constexpr uint8_t kEndOfContents[4] = {0, 0, 0, 0};

// Takes the number before the class, while FindChild takes the class first; both are integers, so
// swapped arguments would still compile. A missing child and one of another kind both give null.
template <class Leaf>
const Leaf* FindLeaf(const CEmber_Container* container, uint32_t number, uint8_t tagClass)
{
    return container ? dynamic_cast<const Leaf*>(container->FindChild(tagClass, number)) : nullptr;
}

}  // namespace ember_container_detail

// --- CEmber_Container ------------------------------------------------------------------------

CEmber_Container::CEmber_Container(uint8_t tagClass, uint32_t number, CEmber_Container* parent, int32_t type,
                                   bool indefinite)
    : CEmber_Node(tagClass, number), m_Type(type), m_Indefinite(indefinite)
{
    // Must come before the insertion, because the parent adds GetEncodedLength() at once and would
    // otherwise count 0 octets. Members of derived classes, such as a set's map, are not built yet
    // at this point, so the parent's InsertChild may use no more than the tag, length and address.
    BuildHeader();
    if (parent)
        parent->InsertChild(this, true);
}

CEmber_Container::~CEmber_Container() = default;

// Needs a correct m_ContentLength. With one-octet tags and lengths and 5 content octets, L2 = 5,
// L1 = 2 + 5 = 7, the header takes 4 and the total is 9. An empty frame has 9 header and 4 closing
// octets, total 13.
void CEmber_Container::BuildHeader()
{
    // T, L1, inner tag, L2: L2 the content length, L1 = inner tag + octets of L2 + L2; both
    // 0x80 when indefinite.
    uint8_t inner[kMaxHeader];
    // The inner part goes to a scratch buffer first, since L1 needs its octet count, which varies
    // with the size of L2.
    size_t innerCount = EmberWriteTypeTag(inner, m_Type, true);
    const int64_t content = static_cast<int64_t>(m_ContentLength);
    innerCount += EmberWriteLength(inner + innerCount, m_Indefinite ? kEmberIndefinite : content);
    uint8_t* out = m_Header;
    out += EmberWriteTag(out, GetTagClass(), GetTagNumber(), true);
    out += EmberWriteLength(out, m_Indefinite ? kEmberIndefinite : static_cast<int64_t>(innerCount) + content);
    std::memcpy(out, inner, innerCount);
    m_HeaderLength = static_cast<uint8_t>(out + innerCount - m_Header);
    m_TotalLength = m_HeaderLength + m_ContentLength + (m_Indefinite ? sizeof ember_container_detail::kEndOfContents : 0);
}

// The difference passed up includes header growth, so one more content octet can add several above
// when a length field widens. The climb ends at the root or at the first container whose total
// stays the same, as nothing above it would change.
void CEmber_Container::UpdateLength()
{
    // This is the total the parent has counted; BuildHeader overwrites it.
    const size_t before = m_TotalLength;
    BuildHeader();
    CEmber_Container* parent = GetParent();
    if (parent && m_TotalLength != before) {
        // Works for shrinking too: with parent content 20 and a total going from 12 to 9, 20 + 9 -
        // 12 = 17.
        parent->m_ContentLength = parent->m_ContentLength + m_TotalLength - before;
        parent->UpdateLength();
    }
}

void CEmber_Container::ChangeType(int32_t type)
{
    // Through UpdateLength, so that the total the parent counted stays the one it knows.
    m_Type = type;
    // Encode sends the cached octets, so the new type shows only once the header is rebuilt.
    UpdateLength();
}

void CEmber_Container::Encode(CEmber_Output& out) const
{
    out.Write(m_Header, m_HeaderLength);
    for (const auto& child : m_Children)
        child->Encode(out);
    if (m_Indefinite)
        out.Write(ember_container_detail::kEndOfContents, sizeof ember_container_detail::kEndOfContents);
    // Inserted containers have a parent, so the flush comes once, after the root's last octet.
    if (!GetParent())
        out.Flush();
}

// Takes ownership of the node. With update false the header and total stay old, so several
// children can be added and one UpdateLength() afterwards passes the whole difference up; encoding
// before that would write a wrong header.
void CEmber_Container::InsertChild(CEmber_Node* node, bool update)
{
    m_Children.emplace_back(node);
    m_ContentLength += node->GetEncodedLength();
    node->m_pParent = this;
    if (update)
        UpdateLength();
}

size_t CEmber_Container::IndexOf(SEmber_Tag tag) const
{
    for (size_t i = 0; i < m_Children.size(); ++i)
        if (m_Children[i]->GetTag() == tag)
            return i;
    return SIZE_MAX;
}

// The index must be in range. The length subtracted matches the one counted only if the child's
// changes went through UpdateLength.
std::unique_ptr<CEmber_Node> CEmber_Container::TakeAt(size_t index)
{
    std::unique_ptr<CEmber_Node> child = std::move(m_Children[index]);
    m_Children.erase(m_Children.begin() + static_cast<ptrdiff_t>(index));
    m_ContentLength -= child->GetEncodedLength();
    UpdateLength();
    return child;
}

bool CEmber_Container::DeleteChild(uint8_t tagClass, uint32_t number)
{
    const size_t index = IndexOf(SEmber_Tag(tagClass, number));
    if (index == SIZE_MAX)
        return false;
    // The returned pointer is dropped, which deletes the child.
    TakeAt(index);
    return true;
}

// Matches by address, so among children sharing a tag exactly this one goes. On true the caller
// owns the node again.
bool CEmber_Container::RemoveChild(CEmber_Node* node)
{
    for (size_t i = 0; i < m_Children.size(); ++i) {
        if (m_Children[i].get() == node) {
            TakeAt(i).release();
            return true;
        }
    }
    return false;
}

// The caller owns the result. Where tags repeat, the first match goes.
CEmber_Node* CEmber_Container::DetachChild(uint8_t tagClass, uint32_t number)
{
    const size_t index = IndexOf(SEmber_Tag(tagClass, number));
    return index == SIZE_MAX ? nullptr : TakeAt(index).release();
}

CEmber_Node* CEmber_Container::FindChild(uint8_t tagClass, uint32_t number) const
{
    const size_t index = IndexOf(SEmber_Tag(tagClass, number));
    return index == SIZE_MAX ? nullptr : m_Children[index].get();
}

void CEmber_Container::Dump(CEmber_StringBuilder& out, int depth) const
{
    // Held in a variable because both the opening and the closing line use its characters.
    const std::string tag = GetTag().ToText();
    out.AppendFormat("%*s<%s type=\"%s\">\r\n", 2 * depth, "", tag.c_str(), GetEmberTypeName(GetType()).c_str());
    for (const auto& child : m_Children)
        child->Dump(out, depth + 1);
    out.AppendFormat("%*s</%s>\r\n", 2 * depth, "", tag.c_str());
}

// InsertChild is virtual, so a set's duplicate check applies here. If it throws, the unique_ptr
// still frees the leaf; after success the container owns it, hence the release.
template <class Leaf, class Value>
Leaf* CEmber_Container::AddLeaf(uint8_t tagClass, uint32_t number, Value value)
{
    auto leaf = std::make_unique<Leaf>(tagClass, number, value);
    InsertChild(leaf.get(), true);
    return leaf.release();
}

CEmber_Leaf_Boolean* CEmber_Container::AddBoolean(uint8_t tagClass, uint32_t number, bool value)
{
    return AddLeaf<CEmber_Leaf_Boolean>(tagClass, number, value);
}

CEmber_Leaf_Integer* CEmber_Container::AddInteger(uint8_t tagClass, uint32_t number, int32_t value)
{
    return AddLeaf<CEmber_Leaf_Integer>(tagClass, number, value);
}

CEmber_Leaf_Real* CEmber_Container::AddReal(uint8_t tagClass, uint32_t number, double value)
{
    return AddLeaf<CEmber_Leaf_Real>(tagClass, number, value);
}

CEmber_Leaf_String* CEmber_Container::AddString(uint8_t tagClass, uint32_t number, std::string_view text)
{
    return AddLeaf<CEmber_Leaf_String>(tagClass, number, std::optional<std::string_view>(text));
}

CEmber_Container* CEmber_Container::GetChildContainer(const CEmber_Container* container, uint32_t number,
                                                      uint8_t tagClass)
{
    return container ? dynamic_cast<CEmber_Container*>(container->FindChild(tagClass, number)) : nullptr;
}

// When nothing matches, out keeps its value, so a caller can preset a default.
bool CEmber_Container::GetChildBoolean(const CEmber_Container* container, uint32_t number, uint8_t tagClass, bool& out)
{
    const auto* leaf = ember_container_detail::FindLeaf<CEmber_Leaf_Boolean>(container, number, tagClass);
    if (leaf)
        out = leaf->GetValue();
    return leaf != nullptr;
}

bool CEmber_Container::GetChildInteger(const CEmber_Container* container, uint32_t number, uint8_t tagClass,
                                       int32_t& out)
{
    const auto* leaf = ember_container_detail::FindLeaf<CEmber_Leaf_Integer>(container, number, tagClass);
    if (leaf)
        out = leaf->GetValue();
    return leaf != nullptr;
}

bool CEmber_Container::GetChildInteger8(const CEmber_Container* container, uint32_t number, uint8_t tagClass,
                                        uint8_t& out)
{
    int32_t value = 0;
    if (!GetChildInteger(container, number, tagClass, value))
        return false;
    // Higher bits are cut without an error: 300 becomes 44 and -1 becomes 255.
    out = static_cast<uint8_t>(value);
    return true;
}

bool CEmber_Container::GetChildInteger16(const CEmber_Container* container, uint32_t number, uint8_t tagClass,
                                         uint16_t& out)
{
    int32_t value = 0;
    if (!GetChildInteger(container, number, tagClass, value))
        return false;
    // Likewise 70000 becomes 4464.
    out = static_cast<uint16_t>(value);
    return true;
}

bool CEmber_Container::GetChildString(const CEmber_Container* container, uint32_t number, uint8_t tagClass,
                                      std::string& out)
{
    const auto* leaf = ember_container_detail::FindLeaf<CEmber_Leaf_String>(container, number, tagClass);
    if (leaf)
        out = leaf->GetText();
    return leaf != nullptr;
}

// --- CEmber_Set ------------------------------------------------------------------------------

CEmber_Set::CEmber_Set(uint8_t tagClass, uint32_t number, CEmber_Container* parent, bool useMap)
    : CEmber_Container(tagClass, number, parent, eeEmberType_Set, false), m_UseMap(useMap)
{
}

void CEmber_Set::InsertChild(CEmber_Node* node, bool update)
{
    // The map is tried before the list, so on a duplicate the throw leaves both unchanged and the
    // node with the caller.
    if (m_UseMap && !m_Map.emplace(node->GetTag(), node).second)
        throw CEmber_Exception(eeEmber_DuplicateTag);
    CEmber_Container::InsertChild(node, update);
}

// Clearing matters because the removal methods stop maintaining the map once the flag is off, and
// its raw pointers would outlive their children.
void CEmber_Set::DropMap()
{
    m_Map.clear();
    m_UseMap = false;
}

bool CEmber_Set::DeleteChild(uint8_t tagClass, uint32_t number)
{
    // Tags are unique while the map is in use, so erasing by tag hits the same child the base
    // class then deletes.
    if (m_UseMap)
        m_Map.erase(SEmber_Tag(tagClass, number));
    return CEmber_Container::DeleteChild(tagClass, number);
}

bool CEmber_Set::RemoveChild(CEmber_Node* node)
{
    if (m_UseMap) {
        const auto it = m_Map.find(node->GetTag());
        // The address check keeps the entry of a listed child when a different node with the same
        // tag is passed.
        if (it != m_Map.end() && it->second == node)
            m_Map.erase(it);
    }
    return CEmber_Container::RemoveChild(node);
}

CEmber_Node* CEmber_Set::DetachChild(uint8_t tagClass, uint32_t number)
{
    if (m_UseMap)
        m_Map.erase(SEmber_Tag(tagClass, number));
    return CEmber_Container::DetachChild(tagClass, number);
}

CEmber_Node* CEmber_Set::FindChild(uint8_t tagClass, uint32_t number) const
{
    if (!m_UseMap)
        return CEmber_Container::FindChild(tagClass, number);
    const auto it = m_Map.find(SEmber_Tag(tagClass, number));
    return it == m_Map.end() ? nullptr : it->second;
}

// --- CEmber_DynamicContainer and the schema's containers ---------------------------------------

CEmber_DynamicContainer::CEmber_DynamicContainer(uint8_t tagClass, uint32_t number, CEmber_Container* parent)
    : CEmber_Set(tagClass, number, parent, true)
{
}

// With tags 1, 2 and then 1 again, the third emplace fails, the map goes and the type changes; the
// list becomes 1, 2, 1 and a search for 1 gives the first. Removing the duplicate later does not
// bring the map back.
void CEmber_DynamicContainer::InsertChild(CEmber_Node* node, bool update)
{
    if (m_UseMap && !m_Map.emplace(node->GetTag(), node).second) {
        DropMap();
        ChangeType(GetFallbackType());
    }
    // Skips CEmber_Set::InsertChild on purpose: the tag is already in the map, so its emplace
    // would fail and throw.
    CEmber_Container::InsertChild(node, update);
}

void CEmber_DynamicContainer::AddIdentifier(std::string_view text)
{
    AddString(kEmberClassApplication, eeEmberField_Identifier, text);
}

void CEmber_DynamicContainer::AddDescription(std::string_view text)
{
    AddString(kEmberClassApplication, eeEmberField_Description, text);
}

// Shares its field number with AddStringValue, so using both on one container repeats a tag and
// triggers the fallback.
void CEmber_DynamicContainer::AddIntegerValue(int32_t value)
{
    AddInteger(kEmberClassApplication, eeEmberField_Value, value);
}

void CEmber_DynamicContainer::AddStringValue(std::string_view text)
{
    AddString(kEmberClassApplication, eeEmberField_Value, text);
}

// Adds rather than replaces: a second call repeats both tags, and look-ups still give the first
// range.
void CEmber_DynamicContainer::SetRange(int32_t minimum, int32_t maximum)
{
    AddInteger(kEmberClassApplication, eeEmberField_Minimum, minimum);
    AddInteger(kEmberClassApplication, eeEmberField_Maximum, maximum);
}

void CEmber_DynamicContainer::SetRange(double minimum, double maximum)
{
    AddReal(kEmberClassApplication, eeEmberField_Minimum, minimum);
    AddReal(kEmberClassApplication, eeEmberField_Maximum, maximum);
}

void CEmber_DynamicContainer::AddWritable(bool writable)
{
    AddBoolean(kEmberClassApplication, eeEmberField_Writable, writable);
}

void CEmber_DynamicContainer::AddFormat(std::string_view text)
{
    AddString(kEmberClassApplication, eeEmberField_Format, text);
}

void CEmber_DynamicContainer::AddEnumeration(std::string_view text)
{
    AddString(kEmberClassApplication, eeEmberField_Enumeration, text);
}

void CEmber_DynamicContainer::SetFactor(int32_t factor)
{
    AddInteger(kEmberClassApplication, eeEmberField_Factor, factor);
}

// Stores a REAL leaf, which GetChildInteger does not find; the argument type picks the overload.
void CEmber_DynamicContainer::SetFactor(double factor)
{
    AddReal(kEmberClassApplication, eeEmberField_Factor, factor);
}

void CEmber_DynamicContainer::AddFormula(std::string_view text)
{
    AddString(kEmberClassApplication, eeEmberField_Formula, text);
}

void CEmber_DynamicContainer::AddTrigger(bool trigger)
{
    AddBoolean(kEmberClassApplication, eeEmberField_Trigger, trigger);
}

CGlow_Node::CGlow_Node(uint32_t number, CEmber_Container* parent)
    : CEmber_DynamicContainer(kEmberClassContext, number, parent)
{
}

// The class differs from that of CGlow_Node, so node 1 and parameter 1 can share a parent without
// a repeated tag.
CGlow_Parameter::CGlow_Parameter(uint32_t number, CEmber_Container* parent)
    : CEmber_DynamicContainer(kEmberClassPrivate, number, parent)
{
}

CGlow_Parameter::CGlow_Parameter(uint32_t number, std::string_view description, CEmber_Container* parent)
    : CEmber_DynamicContainer(kEmberClassPrivate, number, parent)
{
    // The parent already lists this parameter, so the added length climbs through UpdateLength.
    AddDescription(description);
}

CGlow_Special::CGlow_Special(uint32_t number, CEmber_Container* parent)
    : CEmber_DynamicContainer(kEmberClassApplication, number, parent)
{
}

// --- CEmber_Sequence and CEmber_Frame --------------------------------------------------------

CEmber_Sequence::CEmber_Sequence(uint8_t tagClass, uint32_t number, CEmber_Container* parent, bool indefinite)
    : CEmber_Container(tagClass, number, parent, eeEmberType_Sequence, indefinite)
{
}

CEmber_Frame::CEmber_Frame() : CEmber_Sequence(kEmberClassApplication, kEmberFrameTagNumber, nullptr, true) {}

void CEmber_Frame::InsertChild(CEmber_Node* node, bool update)
{
    // The node's length is not counted, which keeps the content length equal to what Encode
    // writes. FindChild does not see it, and its parent pointer is not set here.
    if (node->GetTag() == SEmber_Tag(kEmberClassApplication, kEmberFrameExtraTagNumber)) {
        m_HeldApart.reset(node);
        return;
    }
    CEmber_Container::InsertChild(node, update);
}
