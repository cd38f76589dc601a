// Ember+ Glow messages (DTD 2.20, from the public Glow ASN.1 description): the element types a
// consumer reads and writes, decoded in place from checked BER octets and encoded straight to
// octets (glow_ber.h).
//
//     Root [APPLICATION 0] CHOICE { RootElementCollection [A 11] | StreamCollection [A 6] |
//                                   InvocationResult [A 23] }
//     Node [A 3] / Parameter [A 1] / Matrix [A 13] / Function [A 19] ::= SEQUENCE {
//         number [0] INTEGER, contents [1] SET OPTIONAL, children [2] ElementCollection OPTIONAL,
//         (matrices:) targets [3], sources [4], connections [5] }
//     Qualified* ::= the same with path [0] RELATIVE-OID
//     Command [A 2] ::= SEQUENCE { number [0], dirFieldMask [1] | invocation [2] }
//     Connection [A 16] ::= SEQUENCE { target [0], sources [1] RELATIVE-OID, operation [2],
//         disposition [3] }
//     collections: SEQUENCE OF [0] item
//
// Every tag is explicit except the APPLICATION types' own SEQUENCE (implicit). Unknown context
// tags are skipped, so newer providers' fields do no harm.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ember/ember_plus_glow.h"
#include "ember/glow_ber.h"

/// The Glow DTD of the S101 EmBER packets: 1, with the version 2.20 as minor then major octet.
inline constexpr uint8_t kGlowDtd = 0x01;
inline constexpr uint8_t kGlowDtdMinor = 0x14;
inline constexpr uint8_t kGlowDtdMajor = 0x02;

/// Glow's APPLICATION type numbers.
enum EGlowType : uint32_t
{
    eeGlow_Root = 0,
    eeGlow_Parameter = 1,
    eeGlow_Command = 2,
    eeGlow_Node = 3,
    eeGlow_ElementCollection = 4,
    eeGlow_StreamEntry = 5,
    eeGlow_StreamCollection = 6,
    eeGlow_StringIntegerPair = 7,
    eeGlow_StringIntegerCollection = 8,
    eeGlow_QualifiedParameter = 9,
    eeGlow_QualifiedNode = 10,
    eeGlow_RootElementCollection = 11,
    eeGlow_StreamDescription = 12,
    eeGlow_Matrix = 13,
    eeGlow_Target = 14,
    eeGlow_Source = 15,
    eeGlow_Connection = 16,
    eeGlow_QualifiedMatrix = 17,
    eeGlow_Label = 18,
    eeGlow_Function = 19,
    eeGlow_QualifiedFunction = 20,
    eeGlow_TupleItemDescription = 21,
    eeGlow_Invocation = 22,
    eeGlow_InvocationResult = 23,
    eeGlow_Template = 24,
    eeGlow_QualifiedTemplate = 25,
};

/// Glow command numbers, and the field mask "all".
enum EGlowCommand : int32_t
{
    eeGlowCommand_Subscribe = 30,
    eeGlowCommand_Unsubscribe = 31,
    eeGlowCommand_GetDirectory = 32,
    eeGlowCommand_Invoke = 33,
};
inline constexpr int32_t kGlowFieldMaskAll = -1;

/// Connection operations (absolute is the default).
enum EGlowConnectionOperation : int32_t
{
    eeGlowOperation_Absolute = 0,
    eeGlowOperation_Connect = 1,
    eeGlowOperation_Disconnect = 2,
};

struct SGlowConnection
{
    int32_t target = 0;
    std::optional<std::vector<int32_t>> sources;
    std::optional<int32_t> operation;
    std::optional<int32_t> disposition;
};

/// The contents of a matrix that the connector reads (and tests write).
struct SGlowMatrixContents
{
    std::optional<std::string> identifier;
    std::optional<std::string> description;
    std::optional<int32_t> type;
    std::optional<int32_t> addressingMode;
    std::optional<int32_t> targetCount;
    std::optional<int32_t> sourceCount;
    std::optional<int32_t> maximumTotalConnects;
    std::optional<int32_t> maximumConnectsPerTarget;
};

/// One Glow element of any kind. `type` says which fields mean something:
///   nodes: number or path, identifier, description, isRoot, isOnline, children;
///   parameters: number or path, parameter (contents; parameter.number mirrors number), children;
///   functions: function (contents), children;
///   matrices: matrix (contents), children, targets, sources, connections;
///   commands: command, fieldMask, invocation.
struct SGlowElement
{
    uint32_t type = eeGlow_Node;
    int32_t number = 0;
    std::vector<int32_t> path;
    // node contents
    std::optional<std::string> identifier;
    std::optional<std::string> description;
    std::optional<bool> isRoot;
    std::optional<bool> isOnline;
    // parameter, function and matrix contents
    std::optional<SEmberPlus_Parameter> parameter;
    std::optional<SEmberPlus_Function> function;
    std::optional<SGlowMatrixContents> matrix;
    // command
    int32_t command = 0;
    std::optional<int32_t> fieldMask;
    std::optional<SEmberPlus_Invocation> invocation;

    std::optional<std::vector<SGlowElement>> children;
    std::optional<std::vector<int32_t>> targets;
    std::optional<std::vector<int32_t>> sources;
    std::optional<std::vector<SGlowConnection>> connections;

    bool IsQualified() const;
    /// The identifier of the contents of any kind (null when absent).
    const std::string* GetIdentifier() const;

    static SGlowElement Node(int32_t number);
    static SGlowElement Command(int32_t command);
    static SGlowElement Parameter(int32_t number);
    static SGlowElement QualifiedMatrix(std::vector<int32_t> path);
    /// Adds a child (making the children collection when there is none); returns it.
    SGlowElement& AddChild(SGlowElement child);
};

struct SGlowStreamEntry
{
    int32_t streamIdentifier = 0;
    SEmberPlus_Value value;
};

struct SGlowInvocationResult
{
    int32_t invocationId = 0;
    std::optional<bool> success;
    std::vector<SEmberPlus_Value> result;
};

/// One Glow message.
struct SGlowRoot
{
    enum EKind : uint8_t
    {
        eeElements,
        eeStreams,
        eeInvocationResult,
        eeOther,
    };
    EKind kind = eeElements;
    std::vector<SGlowElement> elements;
    std::vector<SGlowStreamEntry> streams;
    SGlowInvocationResult invocationResult;
};

/// The message of a top-level BER element (APPLICATION 0), read in place; throws
/// CEmber_Exception for fields of the wrong form. Anything that is no Glow root gives kind
/// eeOther.
SGlowRoot GlowDecodeRoot(const CBerView& root);
/// The BER octets of a message.
std::vector<uint8_t> GlowEncode(const SGlowRoot& root);
