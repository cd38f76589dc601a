/*
 * Lets a client of the tree call a remote function with stored arguments. HandleReflectRequest
 * answers a directory request by publishing an "invoke" parameter and one parameter per argument,
 * and calls Invoke when a value arrives for number 0. Invoke walks up from the function's gadget
 * to the one with a connector, collects the path on the way and hands over the result of
 * BuildInvocation. Names, values and types are kept in parallel lists under the state lock.
 */
#include "modules/ember_function.h"

#include <cstdlib>

#include "core/cx_archive.h"
#include "ember/ember_container.h"
#include "gadgets/gadget.h"

MV_IMPLEMENT_SERIAL(CModule_EmberPlusFunction, CModule, 1)

namespace {

/// A value text as an argument of the type.
SEmberPlus_Value ArgumentValue(int32_t type, const std::string& text)
{
    switch (type)
    {
    // The leading number counts and the rest is dropped: "12abc" gives 12, and text without a
    // number gives 0.
    case CModule_EmberPlusFunction::eeInteger: return SEmberPlus_Value::Integer(std::strtoll(text.c_str(), nullptr, 10));
    case CModule_EmberPlusFunction::eeReal: return SEmberPlus_Value::Real(std::strtod(text.c_str(), nullptr));
    case CModule_EmberPlusFunction::eeString: return SEmberPlus_Value::String(text);
    case CModule_EmberPlusFunction::eeBoolean:
        // Accepts "true", "True" or text starting with a non-zero number, such as "2". Other
        // spellings, for example "TRUE", give false.
        return SEmberPlus_Value::Boolean(text == "true" || text == "True" || std::strtoll(text.c_str(), nullptr, 10) != 0);
    // An unknown type code still yields a value, so the arguments after it keep their positions.
    default: return SEmberPlus_Value{};
    }
}

// One function handles both directions so that writing and reading keep the same layout; reading
// replaces the former contents.
void SerializeTexts(CxArchive& ar, std::vector<std::string>& texts)
{
    if (ar.IsStoring())
    {
        ar.WriteCount(texts.size());
        for (const std::string& text : texts)
            ar << text;
        return;
    }
    const uint64_t count = ar.ReadCount(1);
    texts.assign(static_cast<size_t>(count), std::string());
    for (std::string& text : texts)
        ar >> text;
}

}  // namespace

CModule_EmberPlusFunction::CModule_EmberPlusFunction() = default;

// Only this constructor registers the reflect target; the default one leaves that out.
CModule_EmberPlusFunction::CModule_EmberPlusFunction(CCommissioner* commissioner) : CPublishedModule(commissioner)
{
    RegisterReflectTarget();
}

CModule_EmberPlusFunction::~CModule_EmberPlusFunction() { UnregisterReflectTarget(); }

void CModule_EmberPlusFunction::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "Ember+ function module");
    std::lock_guard lock(StateLock());
    if (ar.IsStoring())
    {
        const std::vector<int32_t>& types = m_Signature.GetTypes();
        ar << kSchema << static_cast<int32_t>(types.size());
        for (int32_t type : types)
            ar << type;
    }
    else
    {
        uint8_t schema = 0;
        int32_t count = 0;
        ar >> schema >> count;  // every schema reads alike
        // Checks the count before anything is allocated. Each code takes 4 bytes, so a count of
        // 256 needs 1024 bytes left in the archive.
        if (count < 0 || count > kMaxArguments || static_cast<uint64_t>(count) * 4 > ar.GetBytesLeft())
            throw CArchiveException(CArchiveException::endOfFile);
        std::vector<int32_t> types(static_cast<size_t>(count));
        for (int32_t& type : types)
            ar >> type;
        m_Signature = FunctionSignature(std::move(types));
    }
    // The two text arrays carry their own counts, which are not compared with the number of types.
    // Readers of the lists must therefore check each index.
    SerializeTexts(ar, m_Names);
    SerializeTexts(ar, m_Values);
    ar.SerializePointer(m_Function);
}

// Replaces all three lists under one lock, so no reader sees the names of one set with the types
// of another.
void CModule_EmberPlusFunction::SetArguments(const std::vector<SArgument>& arguments)
{
    std::vector<int32_t> types;
    std::lock_guard lock(StateLock());
    m_Names.clear();
    m_Values.clear();
    for (const SArgument& argument : arguments)
    {
        m_Names.push_back(argument.name);
        m_Values.push_back(argument.value);
        types.push_back(argument.type);
    }
    m_Signature = FunctionSignature(std::move(types));
}

std::vector<CModule_EmberPlusFunction::SArgument> CModule_EmberPlusFunction::GetArguments() const
{
    std::lock_guard lock(StateLock());
    std::vector<SArgument> arguments;
    const std::vector<int32_t>& types = m_Signature.GetTypes();
    // The names decide the number of entries; a missing type becomes 0 and a missing value an
    // empty text.
    for (size_t i = 0; i < m_Names.size(); ++i)
        arguments.push_back({m_Names[i], i < types.size() ? types[i] : 0, i < m_Values.size() ? m_Values[i] : ""});
    return arguments;
}

CModule_EmberPlusFunction::FunctionSignature CModule_EmberPlusFunction::GetSignature() const
{
    std::lock_guard lock(StateLock());
    return m_Signature;
}

void CModule_EmberPlusFunction::PublishArgument(uint32_t number, const std::string& description,
                                                const std::string& text, bool asEnumeration)
{
    auto parameter = std::make_unique<CGlow_Parameter>(number);
    parameter->AddIdentifier(std::to_string(number));
    parameter->AddDescription(description);
    parameter->AddWritable(true);
    // The enumeration form sets only the list of entries and no current value.
    if (asEnumeration)
        parameter->AddEnumeration(text);
    else
        parameter->AddStringValue(text);
    Publish(std::move(parameter));
}

void CModule_EmberPlusFunction::HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer)
{
    for (const auto& child : request.GetChildList())
    {
        if (child->GetTagClass() == kEmberClassApplication)
        {
            // The description goes into the answer, whereas the parameters are sent through
            // Publish.
            answer.AddString(kEmberClassApplication, eeEmberField_Description, GetName());
            PublishArgument(0, "invoke", "invoke", true);
            // Works on a copy, so the state lock is not held while publishing.
            const std::vector<SArgument> arguments = GetArguments();
            // Arguments are numbered from 1 because 0 is the invoke parameter.
            for (size_t i = 0; i < arguments.size(); ++i)
                PublishArgument(static_cast<uint32_t>(i + 1), arguments[i].name, arguments[i].value, false);
            continue;
        }
        uint32_t number = 0;
        int32_t value = 0;
        // Any value set on number 0 triggers the call; the value itself is not looked at. Values
        // for the argument numbers are ignored, so clients cannot change them here.
        if (reflect_request::GetPrivateValue(*child, number, value) && number == 0)
            Invoke();
    }
}

SEmberPlus_Invocation CModule_EmberPlusFunction::BuildInvocation() const
{
    SEmberPlus_Invocation invocation;
    invocation.invocationId = 1;
    std::lock_guard lock(StateLock());
    const std::vector<int32_t>& types = m_Signature.GetTypes();
    // Here the types decide the number of arguments, unlike GetArguments, which follows the names.
    // A type without a stored text is converted from an empty one.
    for (size_t i = 0; i < types.size(); ++i)
        invocation.arguments.push_back(ArgumentValue(types[i], i < m_Values.size() ? m_Values[i] : std::string()));
    return invocation;
}

bool CModule_EmberPlusFunction::Invoke()
{
    CGadget_Parameter* function = m_Function.Get();
    CGadget* gadget = function ? function->GetGadget() : nullptr;
    // Covers an unset function, a parameter without a gadget and an offline gadget.
    if (!gadget || !gadget->IsOnline())
        return false;
    // The numbers below the gadget of the connector that serves the function, root side first.
    std::vector<int32_t> path{static_cast<int32_t>(function->GetNumber())};
    CGadget* served = nullptr;
    for (CGadget* node = gadget; node; node = node->GetParent())
    {
        // Tested before the number is added, so the serving gadget's own number stays out of the
        // path. If the function's gadget has the connector itself, the path is just the function's
        // number.
        if (node->GetConnectorCount() > 0)
        {
            served = node;
            break;
        }
        if (node->GetNumber() < 0)
            return false;  // not numbered yet: no path
        // Inserts at the front because the walk goes upwards: function 7 in gadget 3, inside
        // gadget 2 below the serving gadget, gives 2, 3, 7.
        path.insert(path.begin(), node->GetNumber());
    }
    // The walk passed the topmost gadget without finding a connector, so there is nowhere to send
    // the call.
    if (!served)
        return false;
    auto invocation = std::make_shared<SEmberPlus_Invocation>(BuildInvocation());
    // BuildInvocation leaves the path empty, so it has to be set before the invocation is handed
    // over.
    invocation->path = std::move(path);
    served->Invoke(std::move(invocation));
    return true;
}
