// Ember+ Glow records as the gadget tree takes them from a provider: a parameter's contents, a
// function's signature, values, stream descriptions and an invocation. The Ember+ connector
// decodes them from its provider's frames (and encodes invocations); the gadget parameters read
// them. Every field of a contents record is optional: a provider sends only what changed.
//
// These are the Ember+ protocol's own records, apart from the system's own tree
// (ember_container.h), whose parameter container happens to be called CGlow_Parameter.
// Texts are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Glow parameter types.
enum EEmberPlusParameterType : int32_t
{
    eeEmberPlusType_Null = 0,
    eeEmberPlusType_Integer = 1,
    eeEmberPlusType_Real = 2,
    eeEmberPlusType_String = 3,
    eeEmberPlusType_Boolean = 4,
    eeEmberPlusType_Trigger = 5,
    eeEmberPlusType_Enum = 6,
    eeEmberPlusType_Octets = 7,
};

/// Glow parameter access; bit 1 means writable.
enum EEmberPlusAccess : int32_t
{
    eeEmberPlusAccess_None = 0,
    eeEmberPlusAccess_Read = 1,
    eeEmberPlusAccess_Write = 2,
    eeEmberPlusAccess_ReadWrite = 3,
};

/// A Glow value: integer (64-bit), real, string, boolean or octets; or none.
struct SEmberPlus_Value
{
    enum EKind : uint8_t
    {
        eeNone,
        eeInteger,
        eeReal,
        eeString,
        eeBoolean,
        eeOctets,
    };

    EKind kind = eeNone;
    int64_t integer = 0;
    double real = 0.0;
    bool boolean = false;
    std::string text;
    std::vector<uint8_t> octets;

    static SEmberPlus_Value Integer(int64_t v)
    {
        SEmberPlus_Value value;
        value.kind = eeInteger;
        value.integer = v;
        return value;
    }
    static SEmberPlus_Value Real(double v)
    {
        SEmberPlus_Value value;
        value.kind = eeReal;
        value.real = v;
        return value;
    }
    static SEmberPlus_Value String(std::string_view v)
    {
        SEmberPlus_Value value;
        value.kind = eeString;
        value.text = std::string(v);
        return value;
    }
    static SEmberPlus_Value Boolean(bool v)
    {
        SEmberPlus_Value value;
        value.kind = eeBoolean;
        value.boolean = v;
        return value;
    }
    static SEmberPlus_Value Octets(std::vector<uint8_t> v)
    {
        SEmberPlus_Value value;
        value.kind = eeOctets;
        value.octets = std::move(v);
        return value;
    }

    /// Integers and reals as a double (0.0 for the other kinds).
    double AsDouble() const
    {
        return kind == eeInteger ? static_cast<double>(integer) : kind == eeReal ? real : 0.0;
    }
};

/// A Glow stream description: the format of a value inside a stream's octets and its offset.
struct SEmberPlus_StreamDescription
{
    int32_t format = 0;
    int32_t offset = 0;
};

/// One entry of a Glow enumeration map.
struct SEmberPlus_EnumEntry
{
    std::string name;
    int32_t value = 0;
};

/// The contents of a Glow parameter (the numbers are Glow's context tags).
struct SEmberPlus_Parameter
{
    int32_t number = 0;
    std::optional<std::string> identifier;                      // 0
    std::optional<std::string> description;                     // 1
    std::optional<SEmberPlus_Value> value;                      // 2
    std::optional<SEmberPlus_Value> minimum;                    // 3
    std::optional<SEmberPlus_Value> maximum;                    // 4
    std::optional<int32_t> access;                              // 5
    std::optional<std::string> format;                          // 6
    std::optional<std::string> enumeration;                     // 7, one name per line
    std::optional<int32_t> factor;                              // 8
    std::optional<bool> isOnline;                               // 9
    std::optional<std::string> formula;                         // 10, two lines
    std::optional<int32_t> type;                                // 13
    std::optional<int32_t> streamIdentifier;                    // 14
    std::optional<std::vector<SEmberPlus_EnumEntry>> enumMap;   // 15
    std::optional<SEmberPlus_StreamDescription> streamDescriptor;  // 16
};

/// One argument or result of a Glow function.
struct SEmberPlus_TupleItem
{
    int32_t type = 0;
    std::string name;
};

/// The contents of a Glow function.
struct SEmberPlus_Function
{
    int32_t number = 0;
    std::optional<std::string> identifier;
    std::optional<std::string> description;
    std::optional<std::vector<SEmberPlus_TupleItem>> arguments;
    std::optional<std::vector<SEmberPlus_TupleItem>> result;
};

/// A command to invoke a provider function: its path of numbers, an invocation number and the
/// arguments. The connector writes it as a root element collection.
struct SEmberPlus_Invocation
{
    std::vector<int32_t> path;
    int32_t invocationId = 0;
    std::vector<SEmberPlus_Value> arguments;
};

/// A Glow formula holds the provider-to-consumer formula, a line feed and the
/// consumer-to-provider formula; a text without a line feed is used both ways.
inline void SplitEmberPlusFormula(std::string_view formula, std::string& providerToConsumer,
                                  std::string& consumerToProvider)
{
    const size_t lineFeed = formula.find('\n');
    if (lineFeed == std::string_view::npos)
    {
        providerToConsumer = consumerToProvider = std::string(formula);
        return;
    }
    providerToConsumer = std::string(formula.substr(0, lineFeed));
    consumerToProvider = std::string(formula.substr(lineFeed + 1));
}
