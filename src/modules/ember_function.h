// CModule_EmberPlusFunction ("Ember+ Function"): invokes a function of an Ember+ provider with
// fixed argument values when a client of the own tree sets its "invoke" parameter.
//
//     Modules / M%08x
//         PRIVATE 0      "invoke": a writable enumeration with the one entry "invoke"
//         PRIVATE 1..n   the arguments: described by their names, valued by their texts
//
// The invocation (identifier 1, command 33 Invoke) goes in a qualified function whose path is
// the function's numbers below the gadget of its connector, to that connector. Nothing is sent
// while the function's gadget is offline.
//
// Threads: requests, and with them the invocation, on the gadget server's thread; the settings
// are guarded by the module's state lock.
//
// Stored form (after the module part): byte 1; int32 n; n int32 type codes; the names and the
// values as text arrays (count, then each text); the function as an object reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "ember/ember_plus_glow.h"
#include "gadgets/gadget_parameter.h"
#include "modules/module.h"

class CModule_EmberPlusFunction : public CPublishedModule
{
    MV_DECLARE_SERIAL(CModule_EmberPlusFunction)

public:
    static constexpr uint8_t kSchema = 1;
    /// Arguments a record may hold.
    static constexpr int32_t kMaxArguments = 256;
    /// Ember+ parameter type codes of the arguments.
    enum EType : int32_t
    {
        eeInteger = 1,
        eeReal = 2,
        eeString = 3,
        eeBoolean = 4,
    };

    /// The argument types of a function, in order.
    class FunctionSignature
    {
    public:
        FunctionSignature() = default;
        explicit FunctionSignature(std::vector<int32_t> types) : m_Types(std::move(types)) {}
        virtual ~FunctionSignature() = default;
        FunctionSignature(const FunctionSignature&) = default;
        FunctionSignature& operator=(const FunctionSignature&) = default;

        /// The same codes in the same order.
        bool Equals(const FunctionSignature& other) const { return m_Types == other.m_Types; }
        const std::vector<int32_t>& GetTypes() const { return m_Types; }

    private:
        std::vector<int32_t> m_Types;
    };

    struct SArgument
    {
        std::string name;
        int32_t type = 0;
        std::string value;
    };

    CModule_EmberPlusFunction();
    explicit CModule_EmberPlusFunction(CCommissioner* commissioner);
    ~CModule_EmberPlusFunction() override;

    void Serialize(CArchive& ar) override;
    void HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer) override;

    void SetFunction(CGadget_Parameter* function) { m_Function = function; }
    CGadget_Parameter* GetFunction() const { return m_Function.Get(); }
    void SetArguments(const std::vector<SArgument>& arguments);
    std::vector<SArgument> GetArguments() const;
    FunctionSignature GetSignature() const;

    /// Publishes parameter `number` of the module's node: an enumeration or a text value.
    void PublishArgument(uint32_t number, const std::string& description, const std::string& text, bool asEnumeration);
    /// Sends the invocation; false when nothing was sent.
    bool Invoke();
    /// The invocation of the stored arguments (identifier 1, no path).
    SEmberPlus_Invocation BuildInvocation() const;

private:
    CComponentPointer<CGadget_Parameter> m_Function{this, eeComponentPointer_Watch};
    std::vector<std::string> m_Names;   // state lock
    std::vector<std::string> m_Values;  // state lock
    FunctionSignature m_Signature;      // state lock
};
