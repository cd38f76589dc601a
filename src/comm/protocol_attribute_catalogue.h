// The protocol attribute catalogue: for each device protocol, the extra attributes a connection
// of that protocol can carry (the drivers' configuration vocabulary), with the kind of value,
// the number of instances and, for choices, the allowed texts in order.
//
// The catalogue is keyed by the protocol id: the number of the protocol's display name, which
// records sharing a display name share (the TSL 3.1, Amazon and Z-Protocol UMD records all show
// as "UMDs - TSL" and have one list). It is built once at static initialisation and only read
// afterwards.
//
// Every stored name begins with exactly one "*": the attributes are values of the connection's
// own key, valid for all configurations. A name may hold one integer conversion ("%02d-Tally
// Signal"), replaced by the instance index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct SSerialProtocolInfo;

/// What an attribute's value is and how it is stored (see attribute_codecs.h for the texts).
enum ProtocolAttributeType : int32_t
{
    eProtocolAttribute_Flag = 1,          ///< "True"/"False"; also read from "#n"
    eProtocolAttribute_FlagText = 2,      ///< "True"/"False"; true only for "true" (any case)
    eProtocolAttribute_Decimal = 3,       ///< 32-bit signed, edited in decimal
    eProtocolAttribute_HexBytes = 4,      ///< 32-bit, edited as four hexadecimal bytes
    eProtocolAttribute_Text = 5,          ///< free text, or one of the choices
    eProtocolAttribute_Text2 = 6,         ///< as 5
    eProtocolAttribute_Signal = 7,        ///< a signal's RSN text
    eProtocolAttribute_Choice = 8,        ///< "#" and the 0-based index of a choice
    eProtocolAttribute_IpAddress = 9,     ///< "#" and a.b.c.d as a signed 32-bit number
    eProtocolAttribute_TallyMap0 = 10,    ///< tally map, calculator mode 0
    eProtocolAttribute_TallyMap1 = 11,    ///< tally map, calculator mode 1
    eProtocolAttribute_TallyMap2 = 12,    ///< tally map, calculator mode 2
    eProtocolAttribute_Regex = 13,        ///< text matching the expression in the first choice
};

/// The allowed texts of one definition, in order.
class ProtocolChoiceList
{
public:
    /// A new empty list; the definition it is given to owns it.
    static ProtocolChoiceList* Create() { return new ProtocolChoiceList(); }
    /// Appends a text; returns the list for chaining.
    ProtocolChoiceList* Add(std::string text)
    {
        m_Items.push_back(std::move(text));
        return this;
    }
    const std::vector<std::string>& GetItems() const { return m_Items; }
    size_t GetCount() const { return m_Items.size(); }

private:
    ProtocolChoiceList() = default;
    std::vector<std::string> m_Items;
};

/// One catalogue entry.
struct ProtocolAttributeDef
{
    /// Begins with exactly one "*"; may hold one "%d"-style conversion for the instance index.
    std::string name;
    int32_t type = 0;
    /// Number of instances; 0 means one.
    int32_t count = 0;
    /// Choices of types 5, 6 and 8; the expression of type 13 (first entry). May be null.
    std::unique_ptr<ProtocolChoiceList> choices;

    /// The choices, or an empty vector.
    const std::vector<std::string>& GetChoices() const;
};

/// The attributes of one protocol, in the order the editor shows them.
class ProtocolAttributeList
{
public:
    /// Appends a definition (a missing leading "*" is added) and takes `choices`; returns the
    /// list for chaining.
    ProtocolAttributeList* Add(std::string_view name, int32_t type, ProtocolChoiceList* choices = nullptr,
                               int32_t count = 0);
    const std::vector<std::unique_ptr<ProtocolAttributeDef>>& GetDefinitions() const { return m_Definitions; }
    size_t GetCount() const { return m_Definitions.size(); }
    bool IsEmpty() const { return m_Definitions.empty(); }

private:
    std::vector<std::unique_ptr<ProtocolAttributeDef>> m_Definitions;
};

/// The catalogue: protocol id to attribute list.
class CProtocolAttributeCatalogue
{
public:
    /// Enters an empty list under `id` (replacing one there) and returns it for chaining.
    ProtocolAttributeList* AddProtocol(int32_t id);
    /// The list of `id`; null when the id was never added or its list is empty.
    const ProtocolAttributeList* Find(int32_t id) const;
    /// Whether the id was added (with or without attributes).
    bool Contains(int32_t id) const { return m_Lists.count(id) != 0; }
    /// The ids in ascending order.
    std::vector<int32_t> GetProtocolIds() const;
    /// Number of ids added.
    size_t GetProtocolCount() const { return m_Lists.size(); }

private:
    std::map<int32_t, std::unique_ptr<ProtocolAttributeList>> m_Lists;
};

/// Fills `catalogue` with the attributes of every protocol.
void BuildProtocolAttributeCatalogue(CProtocolAttributeCatalogue& catalogue);

/// The process's catalogue (built at static initialisation; read only).
const CProtocolAttributeCatalogue& GetProtocolAttributeCatalogue();

/// The protocol id of a record (the number of its display name); 0 for a record whose display
/// name has no catalogue entry, and for null.
int32_t GetProtocolId(const SSerialProtocolInfo* protocol);

/// The attributes of a record's protocol; null when it has none.
const ProtocolAttributeList* FindProtocolAttributes(const SSerialProtocolInfo* protocol);

/// Number of instances the editor shows of a definition: its count, 1 for 0; for a signal
/// (type 7) with one instance the protocol's maximum count instead (0: none at all).
int32_t GetInstanceCount(const ProtocolAttributeDef& definition, uint32_t protocolMaxCount);

/// The name of instance `index`: the stored name with its integer conversion replaced by the
/// index (at most 63 characters), or the stored name when it has none.
std::string GetInstanceName(const ProtocolAttributeDef& definition, int32_t index);
