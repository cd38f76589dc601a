// The own Ember+ tree in memory: CEmber_Node and its leaves. Containers are in
// ember_container.h; the byte format is described in ember_ber.h.
//
// Every node knows its complete encoded length at all times, so a whole frame is written in one
// pass: a leaf pre-computes its encoding when it is made (for strings and byte arrays the part
// in front of the contents), a container keeps the sum of its children's lengths and its own
// header. A tree has no lock: one thread at a time builds, encodes or walks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ember/ember_io.h"
#include "ember/ember_tag.h"

class CEmber_Container;
class CEmber_Node;

/// The children of a container, in insertion order, owned by it.
using CEmber_NodeList = std::vector<std::unique_ptr<CEmber_Node>>;
/// A place in a child list: 0 is none, n is the n-th child.
using EMBER_POSITION = size_t;

class CEmber_Node
{
public:
    virtual ~CEmber_Node() = default;
    CEmber_Node(const CEmber_Node&) = delete;
    CEmber_Node& operator=(const CEmber_Node&) = delete;

    /// Writes the complete encoding; a container without parent flushes the output at the end.
    virtual void Encode(CEmber_Output& out) const = 0;
    /// Octets Encode writes.
    virtual size_t GetEncodedLength() const = 0;
    /// The universal type (1, 2, 4, 9, 12, 13, 16, 17, 24), or n | 0x80000000 for APPLICATION n.
    virtual int32_t GetType() const = 0;
    virtual bool IsContainer() const = 0;

    // Container operations; a leaf throws CEmber_Exception 3 "Not a container".

    /// Detaches and deletes the first child with this tag; false when there is none.
    virtual bool DeleteChild(uint8_t tagClass, uint32_t number) = 0;
    /// Takes that very child out of the list without deleting it (the caller owns it then);
    /// false when it is not a child.
    virtual bool RemoveChild(CEmber_Node* node) = 0;
    /// Takes the first child with this tag out of the list and hands it over; null when none.
    virtual CEmber_Node* DetachChild(uint8_t tagClass, uint32_t number) = 0;
    /// The child with this tag: by the map of a set that uses one, else the first in order.
    virtual CEmber_Node* FindChild(uint8_t tagClass, uint32_t number) const = 0;
    virtual const CEmber_NodeList& GetChildList() const = 0;
    /// Appends the dump of the node, indented by two blanks per depth, lines ending in CR LF.
    virtual void Dump(CEmber_StringBuilder& out, int depth) const = 0;
    /// Appends `node` and adds its length; with `update` the lengths of this container and
    /// every ancestor follow at once. Takes ownership on success; on an exception the caller
    /// keeps the node.
    virtual void InsertChild(CEmber_Node* node, bool update) = 0;

    /// Iteration over a container's children; a leaf has none (0 and null).
    virtual EMBER_POSITION GetFirstChildPosition() const { return 0; }
    virtual CEmber_Node* GetNextChild(EMBER_POSITION& position) const;
    virtual CEmber_Node* GetChildAt(EMBER_POSITION position) const;
    /// "Tag: %s Type: %d, %s": tag text, type number, type name.
    virtual std::string Describe() const;
    virtual void DescribeTo(std::string& text) const;

    SEmber_Tag GetTag() const { return m_Tag; }
    /// The two class bits (0x40, 0x80, 0xC0).
    uint8_t GetTagClass() const { return m_Tag.tagClass; }
    uint32_t GetTagNumber() const { return m_Tag.number; }
    /// The container the node was inserted into (kept when it is removed again).
    CEmber_Container* GetParent() const { return m_pParent; }

protected:
    CEmber_Node(uint8_t tagClass, uint32_t number) : m_Tag(tagClass & kEmberClassMask, number) {}

private:
    friend class CEmber_Container;

    SEmber_Tag m_Tag;
    CEmber_Container* m_pParent = nullptr;
};

/// A node holding one typed value, with its encoding computed when it is made.
class CEmber_Leaf : public CEmber_Node
{
public:
    /// Room for the pre-computed octets: tag, lengths, inner tag and the fixed-size contents.
    static constexpr size_t kMaxEncoded = 32;

    void Encode(CEmber_Output& out) const override;
    size_t GetEncodedLength() const override { return m_EncodedLength + GetContentsLength(); }
    bool IsContainer() const override { return false; }
    bool DeleteChild(uint8_t tagClass, uint32_t number) override;
    bool RemoveChild(CEmber_Node* node) override;
    CEmber_Node* DetachChild(uint8_t tagClass, uint32_t number) override;
    CEmber_Node* FindChild(uint8_t tagClass, uint32_t number) const override;
    const CEmber_NodeList& GetChildList() const override;
    void Dump(CEmber_StringBuilder& out, int depth) const override;
    void InsertChild(CEmber_Node* node, bool update) override;

    /// The value as the dump shows it.
    virtual void WriteValueText(CEmber_StringBuilder& out) const = 0;

protected:
    using CEmber_Node::CEmber_Node;

    /// Pre-computes tag, lengths, type and `count` contents octets.
    void SetEncoding(const uint8_t* contents, size_t count);
    /// Pre-computes the part in front of `count` contents octets that Encode takes from
    /// GetContents (strings and byte arrays).
    void SetPrefix(size_t count);
    /// Contents written after the pre-computed octets.
    virtual const uint8_t* GetContents() const { return nullptr; }
    virtual size_t GetContentsLength() const { return 0; }

private:
    uint8_t m_Encoded[kMaxEncoded] = {};
    uint8_t m_EncodedLength = 0;
};

class CEmber_Leaf_Boolean final : public CEmber_Leaf
{
public:
    CEmber_Leaf_Boolean(uint8_t tagClass, uint32_t number, bool value);
    int32_t GetType() const override { return eeEmberType_Boolean; }
    void WriteValueText(CEmber_StringBuilder& out) const override;
    bool GetValue() const { return m_Value; }

private:
    bool m_Value;
};

class CEmber_Leaf_IntegerBase : public CEmber_Leaf
{
public:
    int32_t GetType() const override { return eeEmberType_Integer; }
    /// False for the 32-bit leaf, true for the 64-bit leaf.
    virtual bool IsLong() const = 0;
    virtual int64_t GetValue64() const = 0;

protected:
    using CEmber_Leaf::CEmber_Leaf;
};

class CEmber_Leaf_Integer final : public CEmber_Leaf_IntegerBase
{
public:
    CEmber_Leaf_Integer(uint8_t tagClass, uint32_t number, int32_t value);
    void WriteValueText(CEmber_StringBuilder& out) const override;
    bool IsLong() const override { return false; }
    int64_t GetValue64() const override { return m_Value; }
    int32_t GetValue() const { return m_Value; }

private:
    int32_t m_Value;
};

class CEmber_Leaf_Long final : public CEmber_Leaf_IntegerBase
{
public:
    CEmber_Leaf_Long(uint8_t tagClass, uint32_t number, int64_t value);
    void WriteValueText(CEmber_StringBuilder& out) const override;
    bool IsLong() const override { return true; }
    int64_t GetValue64() const override { return m_Value; }
    int64_t GetValue() const { return m_Value; }

private:
    int64_t m_Value;
};

class CEmber_Leaf_Real final : public CEmber_Leaf
{
public:
    CEmber_Leaf_Real(uint8_t tagClass, uint32_t number, double value);
    int32_t GetType() const override { return eeEmberType_Real; }
    void WriteValueText(CEmber_StringBuilder& out) const override;
    double GetValue() const { return m_Value; }

private:
    double m_Value;
};

/// Text in UTF-8 inside, sent as Windows-1252 (fixed table) with its zero octet. A leaf without
/// text (nullopt) has no contents; an empty text is the zero octet alone.
class CEmber_Leaf_String final : public CEmber_Leaf
{
public:
    CEmber_Leaf_String(uint8_t tagClass, uint32_t number, std::optional<std::string_view> text);
    /// A leaf from received Windows-1252 octets; the text ends at the first zero octet.
    static CEmber_Leaf_String* FromCodePage(uint8_t tagClass, uint32_t number, const uint8_t* data, size_t count);

    int32_t GetType() const override { return eeEmberType_Utf8String; }
    void WriteValueText(CEmber_StringBuilder& out) const override;
    bool HasText() const { return m_Text.has_value(); }
    /// The text; "" without one.
    const std::string& GetText() const;
    /// Octets of the code-page form including its zero octet (0 without text).
    size_t GetCodePageLength() const { return m_CodePage.size(); }

protected:
    const uint8_t* GetContents() const override { return reinterpret_cast<const uint8_t*>(m_CodePage.data()); }
    size_t GetContentsLength() const override { return m_CodePage.size(); }

private:
    std::optional<std::string> m_Text;
    std::string m_CodePage;
};

class CEmber_Leaf_ByteArray final : public CEmber_Leaf
{
public:
    CEmber_Leaf_ByteArray(uint8_t tagClass, uint32_t number, const uint8_t* data, size_t count);
    int32_t GetType() const override { return eeEmberType_OctetString; }
    void WriteValueText(CEmber_StringBuilder& out) const override;
    const std::vector<uint8_t>& GetBytes() const { return m_Bytes; }

protected:
    const uint8_t* GetContents() const override { return m_Bytes.data(); }
    size_t GetContentsLength() const override { return m_Bytes.size(); }

private:
    std::vector<uint8_t> m_Bytes;
};

/// A 64-bit value sent as a RELATIVE-OID of two arcs (high and low 32 bits).
class CEmber_Leaf_ObjectIdentifier final : public CEmber_Leaf
{
public:
    CEmber_Leaf_ObjectIdentifier(uint8_t tagClass, uint32_t number, uint64_t value);
    int32_t GetType() const override { return eeEmberType_RelativeOid; }
    void WriteValueText(CEmber_StringBuilder& out) const override;
    uint64_t GetValue() const { return m_Value; }

private:
    uint64_t m_Value;
};

/// A file time (100-ns units since 1601, no time-zone conversion) sent as GeneralizedTime with
/// millisecond resolution.
class CEmber_Leaf_Time final : public CEmber_Leaf
{
public:
    CEmber_Leaf_Time(uint8_t tagClass, uint32_t number, uint64_t fileTime);
    int32_t GetType() const override { return eeEmberType_GeneralizedTime; }
    void WriteValueText(CEmber_StringBuilder& out) const override;
    uint64_t GetValue() const { return m_Value; }

private:
    uint64_t m_Value;
};
