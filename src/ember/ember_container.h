// Containers of the own Ember+ tree: the plain container, the set with its tag map, the
// dynamic container (a set that falls back to a sequence), the schema's node, parameter and
// special containers, the sequence and the frame that is the root of one message.
//
// Field numbers of the schema: nodes are CONTEXT (node number) containers, parameters PRIVATE
// (parameter number) containers, their fields APPLICATION elements: 1 identifier, 2
// description, 3 value, 4 minimum, 5 maximum, 6 writable, 7 format, 8 enumeration, 9 factor,
// 10 online, 11 formula, 12 step, 13 default, 14 trigger; 30 ends the list of root nodes, 32
// asks for a node's children, 34 = 1011 asks consumers to refresh their subscriptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ember/ember_node.h"

/// The schema's field numbers (class APPLICATION).
enum EEmberField : uint32_t
{
    eeEmberField_Identifier = 1,
    eeEmberField_Description = 2,
    eeEmberField_Value = 3,
    eeEmberField_Minimum = 4,
    eeEmberField_Maximum = 5,
    eeEmberField_Writable = 6,
    eeEmberField_Format = 7,
    eeEmberField_Enumeration = 8,
    eeEmberField_Factor = 9,
    eeEmberField_Online = 10,
    eeEmberField_Formula = 11,
    eeEmberField_Step = 12,
    eeEmberField_Default = 13,
    eeEmberField_Trigger = 14,
    eeEmberField_EndOfRoots = 30,
    eeEmberField_GetDirectory = 32,
    eeEmberField_Refresh = 34,
};

class CEmber_Container : public CEmber_Node
{
public:
    /// Most header octets: outer tag, outer length, inner tag, inner length (lengths of any
    /// size; below 2 GiB a header takes at most 22).
    static constexpr size_t kMaxHeader = 2 * 6 + 2 * 9;

    /// A container of `type`, inserted into `parent` with updating when one is given (the
    /// parent owns it then). An indefinite container writes both lengths as 0x80 and ends with
    /// four zero octets.
    CEmber_Container(uint8_t tagClass, uint32_t number, CEmber_Container* parent, int32_t type, bool indefinite);
    ~CEmber_Container() override;

    void Encode(CEmber_Output& out) const override;
    size_t GetEncodedLength() const override { return m_TotalLength; }
    int32_t GetType() const override { return m_Type; }
    bool IsContainer() const override { return true; }
    bool DeleteChild(uint8_t tagClass, uint32_t number) override;
    bool RemoveChild(CEmber_Node* node) override;
    CEmber_Node* DetachChild(uint8_t tagClass, uint32_t number) override;
    CEmber_Node* FindChild(uint8_t tagClass, uint32_t number) const override;
    const CEmber_NodeList& GetChildList() const override { return m_Children; }
    void Dump(CEmber_StringBuilder& out, int depth) const override;
    void InsertChild(CEmber_Node* node, bool update) override;
    EMBER_POSITION GetFirstChildPosition() const override { return m_Children.empty() ? 0 : 1; }

    /// Rebuilds the header and total from the content length and passes the change of the
    /// total to the parent, up to the root.
    void UpdateLength();

    bool HasChildren() const { return !m_Children.empty(); }
    bool IsIndefinite() const { return m_Indefinite; }
    /// Sum of the children's encoded lengths.
    size_t GetContentLength() const { return m_ContentLength; }

    // Leaves made and inserted with updating; each returns the new leaf (owned by this).
    CEmber_Leaf_Boolean* AddBoolean(uint8_t tagClass, uint32_t number, bool value);
    CEmber_Leaf_Integer* AddInteger(uint8_t tagClass, uint32_t number, int32_t value);
    CEmber_Leaf_Real* AddReal(uint8_t tagClass, uint32_t number, double value);
    CEmber_Leaf_String* AddString(uint8_t tagClass, uint32_t number, std::string_view text);
    /// Inserts an existing node with updating (see InsertChild).
    void AddChild(CEmber_Node* node) { InsertChild(node, true); }

    // Look-ups: the child with that number and class when it has the right kind. A null
    // container finds nothing.

    static CEmber_Container* GetChildContainer(const CEmber_Container* container, uint32_t number, uint8_t tagClass);
    static bool GetChildBoolean(const CEmber_Container* container, uint32_t number, uint8_t tagClass, bool& out);
    /// A 32-bit INTEGER leaf only (not a 64-bit one).
    static bool GetChildInteger(const CEmber_Container* container, uint32_t number, uint8_t tagClass, int32_t& out);
    /// As GetChildInteger, the low 8 or 16 bits.
    static bool GetChildInteger8(const CEmber_Container* container, uint32_t number, uint8_t tagClass, uint8_t& out);
    static bool GetChildInteger16(const CEmber_Container* container, uint32_t number, uint8_t tagClass,
                                  uint16_t& out);
    static bool GetChildString(const CEmber_Container* container, uint32_t number, uint8_t tagClass,
                               std::string& out);

protected:
    /// Takes the child out of the list at `index`, subtracts its length and updates.
    std::unique_ptr<CEmber_Node> TakeAt(size_t index);
    /// Index of the first child with the tag; SIZE_MAX when none.
    size_t IndexOf(SEmber_Tag tag) const;
    /// Changes the type (a fallen-back set) and updates the lengths.
    void ChangeType(int32_t type);

private:
    void BuildHeader();
    /// Makes a leaf and inserts it with updating.
    template <class Leaf, class Value>
    Leaf* AddLeaf(uint8_t tagClass, uint32_t number, Value value);

    CEmber_NodeList m_Children;
    size_t m_ContentLength = 0;
    size_t m_TotalLength = 0;
    int32_t m_Type;
    bool m_Indefinite;
    uint8_t m_HeaderLength = 0;
    uint8_t m_Header[kMaxHeader] = {};
};

/// A SET whose children are found by tag through a map. With the map in use a second child of
/// the same tag is refused (1001).
class CEmber_Set : public CEmber_Container
{
public:
    CEmber_Set(uint8_t tagClass, uint32_t number, CEmber_Container* parent, bool useMap);

    bool DeleteChild(uint8_t tagClass, uint32_t number) override;
    bool RemoveChild(CEmber_Node* node) override;
    CEmber_Node* DetachChild(uint8_t tagClass, uint32_t number) override;
    CEmber_Node* FindChild(uint8_t tagClass, uint32_t number) const override;
    void InsertChild(CEmber_Node* node, bool update) override;

    bool IsMapInUse() const { return m_UseMap; }

protected:
    /// Stops using the map (a dynamic container falling back).
    void DropMap();

    std::unordered_map<SEmber_Tag, CEmber_Node*, SEmber_TagHash> m_Map;
    bool m_UseMap;
};

/// A SET that never refuses a child: a second child of the same tag turns it for good into a
/// SEQUENCE (type GetFallbackType()) whose children are found in order. The containers of the
/// schema, with its field operations.
class CEmber_DynamicContainer : public CEmber_Set
{
public:
    CEmber_DynamicContainer(uint8_t tagClass, uint32_t number, CEmber_Container* parent = nullptr);

    void InsertChild(CEmber_Node* node, bool update) override;
    virtual int32_t GetFallbackType() const { return eeEmberType_Sequence; }

    // Fields of the schema (class APPLICATION).
    void AddIdentifier(std::string_view text);
    void AddDescription(std::string_view text);
    void AddIntegerValue(int32_t value);
    void AddStringValue(std::string_view text);
    /// Minimum (4) and then maximum (5).
    void SetRange(int32_t minimum, int32_t maximum);
    void SetRange(double minimum, double maximum);
    void AddWritable(bool writable);
    /// Display format with its unit, for example "%.2f°\ndB".
    void AddFormat(std::string_view text);
    /// One entry per line.
    void AddEnumeration(std::string_view text);
    void SetFactor(int32_t factor);
    void SetFactor(double factor);
    /// Two lines: device value to displayed value, displayed value back (postfix notation).
    void AddFormula(std::string_view text);
    /// A command parameter: consumers show a button that sends the value.
    void AddTrigger(bool trigger);
};

/// A node of the schema: CONTEXT (node number).
class CGlow_Node final : public CEmber_DynamicContainer
{
public:
    explicit CGlow_Node(uint32_t number, CEmber_Container* parent = nullptr);
};

/// A parameter of the schema: PRIVATE (parameter number).
class CGlow_Parameter final : public CEmber_DynamicContainer
{
public:
    explicit CGlow_Parameter(uint32_t number, CEmber_Container* parent = nullptr);
    /// With its description (APPLICATION 2).
    CGlow_Parameter(uint32_t number, std::string_view description, CEmber_Container* parent = nullptr);
};

/// A request or special element of the schema: APPLICATION (number).
class CGlow_Special final : public CEmber_DynamicContainer
{
public:
    explicit CGlow_Special(uint32_t number, CEmber_Container* parent = nullptr);
};

/// A SEQUENCE: children found in order, tags may repeat.
class CEmber_Sequence : public CEmber_Container
{
public:
    CEmber_Sequence(uint8_t tagClass, uint32_t number, CEmber_Container* parent = nullptr, bool indefinite = false);
};

/// The root of one message: APPLICATION 0xFFFFACDC, SEQUENCE, indefinite. Its first nine
/// octets are always 7F 8F FF FE D9 5C 80 30 80 and it ends with four zero octets. A child with
/// the tag APPLICATION 0xFFFFACDD is held apart: owned, but neither listed nor encoded (a later
/// one replaces it).
class CEmber_Frame final : public CEmber_Sequence
{
public:
    CEmber_Frame();

    void InsertChild(CEmber_Node* node, bool update) override;
    /// The held-apart child, or null.
    CEmber_Node* GetHeldApartChild() const { return m_HeldApart.get(); }

private:
    std::unique_ptr<CEmber_Node> m_HeldApart;
};
