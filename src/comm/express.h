// CExpress: the tagged element tree of the panel protocol, and its flattened byte form.
//
// Configuration components export themselves into a node of the tree (ExportExpress); the
// panel link flattens the tree into one buffer and sends it over the S101 bus. Tags are chosen
// by the exporters; the element types are fixed here.
//
// Flattened element (all integers little-endian):
//
//     offset 0   uint32  element size: 10 + payload length
//     offset 4   uint16  flags (1: the payload is UTF-8 text with its terminating zero)
//     offset 6   uint16  tag
//     offset 8   uint16  type (EExpressType; 0xCCCC for a node)
//     offset 10  payload
//
// Node payloads: a value node (kind 7) is uint32 subtree size, uint16 kind 7, uint32 value
// (element size 20); a component node (kind 20) is uint32 subtree size, uint16 kind 20, uint64
// RSN (0 for none; element size 24). A node is followed directly by its descendants, depth
// first; its subtree size (its own element plus all descendants) tells where they end. The root
// is never written: its subtree size counts its descendants only, and flattening writes them one
// after the other.
//
// Sizes are kept up to date while the tree grows: adding an element adds its size to every
// ancestor, removing one subtracts its flattened size again, so flattening needs one allocation
// and one pass. A tree belongs to the thread that builds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/component_pointer.h"
#include "core/rsn.h"

class CMatrix_Component;
class CExpress;
class CExpressNode;

/// Payload types of the elements.
enum EExpressType : uint16_t
{
    eeExpress_Text = 1,        // UTF-8 text with its terminating zero; flags 1
    eeExpress_Flag = 6,        // uint32, empty when 0
    eeExpress_Integer = 7,     // int32, empty when 0; also the kind of a value node
    eeExpress_Int64 = 8,       // int64, empty when 0
    eeExpress_Qword = 9,       // uint64, empty when 0
    eeExpress_Byte = 16,       // one byte
    eeExpress_Pair = 17,       // two int32
    eeExpress_Rect = 19,       // left, top, right, bottom as int32
    eeExpress_Rsn = 20,        // uint64 RSN, empty for none; also the kind of a component node
    eeExpress_Bytes16 = 21,    // 16 raw bytes (an identity)
    eeExpress_Color = 22,      // uint32 colour
    eeExpress_Blob = 23,       // any bytes
    eeExpress_Node = 0xCCCC,   // a node
};

/// The rectangle of an AddRect element.
struct SExpressRect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

/// One element of the tree: a leaf with a typed payload, or (CExpressNode) a node.
class CExpressElement
{
public:
    /// Bytes of the flattened header in front of the payload.
    static constexpr uint32_t kHeaderSize = 10;
    /// Flags of an element whose payload is UTF-8 text.
    static constexpr uint16_t kFlagText = 1;

    virtual ~CExpressElement();

    CExpressElement(const CExpressElement&) = delete;
    CExpressElement& operator=(const CExpressElement&) = delete;

    uint16_t GetFlags() const { return m_Flags; }
    uint16_t GetTag() const { return m_Tag; }
    uint16_t GetType() const { return m_Type; }
    /// The payload as stored (for a node without its leading subtree size).
    const std::vector<uint8_t>& GetPayload() const { return m_Payload; }
    /// The node the element belongs to; null for a root.
    CExpressNode* GetParent() const { return m_pParent; }
    /// The root of the tree; null for a root itself.
    CExpressNode* GetRoot() const { return m_pRoot; }

    /// Bytes of the element's own flattened form (header and payload).
    virtual uint32_t GetElementSize() const { return kHeaderSize + static_cast<uint32_t>(m_Payload.size()); }
    /// Bytes the element occupies in the buffer with everything below it.
    virtual uint32_t GetFlattenedSize() const { return GetElementSize(); }
    /// Writes the flattened form at `out` (GetFlattenedSize bytes) and returns that size.
    virtual uint32_t CopyTo(uint8_t* out) const;
    /// Traces the element at buffer position `position`, indented by `depth`; returns the
    /// position after it.
    virtual uint32_t Dump(int depth, uint32_t position) const;

protected:
    friend class CExpressNode;

    /// A root (no parent).
    CExpressElement(uint16_t tag, uint16_t type, uint16_t flags);
    /// An element of `parent` (not null); the parent adopts it (CExpressNode::Adopt).
    CExpressElement(CExpressNode* parent, uint16_t tag, uint16_t type, uint16_t flags, const void* data,
                    uint32_t length);
    /// Writes the header (size, flags, tag, type) at `out`.
    void WriteHeader(uint8_t* out) const;

    uint16_t m_Flags = 0;
    uint16_t m_Tag = 0;
    uint16_t m_Type = 0;
    std::vector<uint8_t> m_Payload;
    CExpressNode* m_pParent = nullptr;
    CExpressNode* m_pRoot = nullptr;
};

/// A node: an element with ordered children. Made with one of the public constructors on the
/// heap: a node with a parent is owned by that parent.
class CExpressNode : public CExpressElement
{
public:
    /// A value node (kind 7) carrying `value`, appended to `parent`.
    CExpressNode(CExpressNode* parent, uint16_t tag, uint32_t value);
    /// A component node (kind 20) carrying the component's RSN (0 for none), appended to
    /// `parent`.
    CExpressNode(CExpressNode* parent, uint16_t tag, const CMatrix_Component* component);
    /// Destroys the children first.
    ~CExpressNode() override;

    /// The subtree size: own element plus all descendants (a root: the descendants only).
    uint32_t GetSubtreeSize() const { return m_SubtreeSize; }
    const std::vector<std::unique_ptr<CExpressElement>>& GetChildren() const { return m_Children; }

    /// A new leaf appended to this node; `data` may be null (a zero-filled payload of `length`
    /// bytes). Every Add operation below is this call with its type, length and flags.
    CExpressElement* AddElement(uint16_t tag, uint16_t type, const void* data, uint32_t length, uint16_t flags = 0);
    /// Removes and destroys a direct child with everything below it; every ancestor shrinks by
    /// its flattened size. False when `child` is not a child of this node.
    bool RemoveChild(const CExpressElement* child);

    /// UTF-8 text with its terminating zero (flags 1).
    CExpressElement* AddText(uint16_t tag, std::string_view text);
    /// The same from a zero-terminated UTF-16 text; null gives the empty text (one zero byte).
    CExpressElement* AddString(uint16_t tag, const char16_t* text);
    /// The same from `count` UTF-16 units.
    CExpressElement* AddWideText(uint16_t tag, const char16_t* text, size_t count);
    CExpressElement* AddFlag(uint16_t tag, uint32_t value);
    CExpressElement* AddInteger(uint16_t tag, int32_t value);
    CExpressElement* AddInt64(uint16_t tag, int64_t value);
    CExpressElement* AddQword(uint16_t tag, uint64_t value);
    CExpressElement* AddByte(uint16_t tag, uint8_t value);
    CExpressElement* AddPair(uint16_t tag, int32_t first, int32_t second);
    CExpressElement* AddRect(uint16_t tag, const SExpressRect& rect);
    /// The component's RSN; an empty payload for no component or RSN 0.
    CExpressElement* AddComponentReference(uint16_t tag, const CMatrix_Component* component);
    /// AddComponentReference with the pointer's target.
    template <class T>
    CExpressElement* AddComponent(uint16_t tag, const CComponentPointer<T>& pointer)
    {
        return AddComponentReference(tag, pointer.Get());
    }
    /// Always the 8 bytes of the number.
    CExpressElement* AddRsn(uint16_t tag, RSN rsn);
    /// 16 raw bytes; null gives 16 zero bytes.
    CExpressElement* AddBytes16(uint16_t tag, const uint8_t* bytes);
    CExpressElement* AddColor(uint16_t tag, uint32_t color);
    CExpressElement* AddBlob(uint16_t tag, const void* data, uint32_t length);

    /// Records the component in the root's list of referenced components unless it is there
    /// (null is ignored). Called on any node.
    void AddReferencedComponent(const CMatrix_Component* component);
    /// The components referenced from the tree, in the order recorded (kept by the root).
    const std::vector<const CMatrix_Component*>& GetReferencedComponents() const;

    uint32_t GetElementSize() const override;
    uint32_t GetFlattenedSize() const override { return m_SubtreeSize; }
    uint32_t CopyTo(uint8_t* out) const override;
    uint32_t Dump(int depth, uint32_t position) const override;

protected:
    friend class CExpressElement;

    /// A root.
    CExpressNode();
    /// A node appended to `parent` with its kind's payload after the subtree size.
    CExpressNode(CExpressNode* parent, uint16_t tag, const void* data, uint32_t length);

    /// Takes ownership of a new child and grows by its size.
    void Adopt(CExpressElement* child);
    /// Adds `bytes` to this node's subtree size and to every ancestor's.
    void Grow(uint32_t bytes);
    /// Subtracts `bytes` from this node's subtree size and from every ancestor's.
    void Shrink(uint32_t bytes);
    /// This node, or the root above it.
    CExpressNode* RootNode() { return m_pRoot ? m_pRoot : this; }
    const CExpressNode* RootNode() const { return m_pRoot ? m_pRoot : this; }

    bool m_bRoot = false;  // a root writes only its descendants
    uint32_t m_SubtreeSize = 0;
    std::vector<std::unique_ptr<CExpressElement>> m_Children;
    std::vector<const CMatrix_Component*> m_Referenced;  // the root's list
};

/// The root of one tree and the buffer of its last flattening.
class CExpress : public CExpressNode
{
public:
    /// Fill byte of a fresh buffer (reserves and slack keep it).
    static constexpr uint8_t kFillByte = 0xAA;
    /// Bytes allocated behind the flattened length, not part of it.
    static constexpr size_t kSlackBytes = 8;

    /// An empty root: tag 0, type 0xCCCC, subtree size 0.
    CExpress() = default;

    /// Builds the buffer: `frontReserve` fill bytes, the descendants depth first in child
    /// order, `backReserve` fill bytes (and the slack). The buffer replaces the previous one and
    /// stays valid until the next flattening or the root's destruction. Always true.
    bool ExpressFlatten(size_t frontReserve, const uint8_t*& buffer, size_t& length, size_t backReserve);
    /// The buffer of the last flattening, without the slack.
    std::vector<uint8_t> GetFlattened() const;
    /// Reserve in front used by the last flattening.
    size_t GetFrontReserve() const { return m_FrontReserve; }
    /// Traces the whole tree between two lines of 100 dashes.
    void DumpTree() const;

private:
    std::vector<uint8_t> m_Buffer;  // flattened length + slack
    size_t m_Length = 0;
    size_t m_FrontReserve = 0;
};
