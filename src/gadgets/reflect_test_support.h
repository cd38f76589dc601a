#pragma once

// Test-only helper of the reflection hub (included only by tests): the hub's frames recorded as
// their dumps in place of the gadget server's broadcast.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ember/ember_container.h"
#include "ember/ember_io.h"
#include "gadgets/reflect_hub.h"

namespace reflect_test {

/// A compact text of an own-tree element: C2{P7{A3=42}} (class letter, number, children).
inline std::string Shape(const CEmber_Node& node)
{
    const char letters[] = {'U', 'A', 'C', 'P'};
    std::string text = letters[node.GetTagClass() >> 6] + std::to_string(node.GetTagNumber());
    if (node.IsContainer())
    {
        text += "{";
        for (size_t i = 0; i < node.GetChildList().size(); ++i)
            text += (i ? "," : "") + Shape(*node.GetChildList()[i]);
        return text + "}";
    }
    if (const auto* integer = dynamic_cast<const CEmber_Leaf_IntegerBase*>(&node))
        return text + "=" + std::to_string(integer->GetValue64());
    if (const auto* boolean = dynamic_cast<const CEmber_Leaf_Boolean*>(&node))
        return text + (boolean->GetValue() ? "=true" : "=false");
    if (const auto* string = dynamic_cast<const CEmber_Leaf_String*>(&node))
        return text + "='" + string->GetText() + "'";
    return text;
}

/// PRIVATE n { APPLICATION 3 value }.
inline CEmber_Node* Value(uint32_t number, int32_t value)
{
    auto* parameter = new CGlow_Parameter(number);
    parameter->AddIntegerValue(value);
    return parameter;
}

/// CONTEXT n { children } (owned).
inline CEmber_Node* Node(uint32_t number, std::vector<CEmber_Node*> children)
{
    auto* node = new CGlow_Node(number);
    for (CEmber_Node* child : children)
        node->AddChild(child);
    return node;
}

inline CEmber_Node* Directory() { return new CGlow_Special(eeEmberField_GetDirectory); }

/// The target's answer to a request element holding `children` (owned), as a driver's strand
/// answers a deferred request (no holder); the shapes of the answer's children, joined.
inline std::string Answer(CReflectTarget& target, std::vector<CEmber_Node*> children)
{
    CGlow_Node element(target.GetReflectNodeNumber());
    for (CEmber_Node* child : children)
        element.AddChild(child);
    CEmber_Sequence response(kEmberClassContext, 0);
    if (!target.HandleRequest(nullptr, element, response))
        return "<deferred>";
    std::string shape;
    for (const auto& child : response.GetChildList())
        shape += Shape(*child);
    return shape;
}

/// A client of the own tree sets "invoke" of a published module (Modules / the module's node /
/// PRIVATE 0 = 1), dispatched as the gadget server dispatches a received tree.
inline void InvokeModule(const CReflectTarget& module)
{
    auto tree = std::make_unique<CEmber_Sequence>(kEmberClassApplication, 0);
    auto* modules = new CGlow_Node(0);
    modules->AddIdentifier("Modules");
    auto* node = new CGlow_Node(module.GetReflectNodeNumber());
    node->AddChild(Value(0, 1));
    modules->AddChild(node);
    tree->AddChild(modules);
    CEmber_Sequence response(kEmberClassContext, 0);
    CReflectHub::DispatchReceived(std::move(tree), response);
}

/// The shapes of a frame's children, joined.
inline std::string FrameShape(const CEmber_Frame& frame)
{
    std::string shape;
    for (const auto& child : frame.GetChildList())
        shape += Shape(*child);
    return shape;
}

/// While it lives, the hub's broadcaster records each frame's dump (from any thread); the
/// broadcaster before comes back at its end. One at a time.
class CFrameRecorder
{
public:
    CFrameRecorder()
    {
        {
            std::lock_guard<std::mutex> hold(Lock());
            Current() = this;
        }
        m_Previous = CReflectHub::SetBroadcaster(&Record);
    }
    ~CFrameRecorder()
    {
        CReflectHub::SetBroadcaster(m_Previous);
        std::lock_guard<std::mutex> hold(Lock());
        Current() = nullptr;
    }
    CFrameRecorder(const CFrameRecorder&) = delete;
    CFrameRecorder& operator=(const CFrameRecorder&) = delete;

    /// The recording broadcaster this object installed.
    static ReflectBroadcaster Broadcaster() { return &Record; }
    /// The dumps recorded since the last Take, in broadcast order.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(Lock());
        m_Shapes.clear();
        return std::exchange(m_Frames, {});
    }
    /// The frames' shapes (FrameShape) recorded since the last Take or TakeShapes.
    std::vector<std::string> TakeShapes()
    {
        std::lock_guard<std::mutex> hold(Lock());
        m_Frames.clear();
        return std::exchange(m_Shapes, {});
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> hold(Lock());
        return m_Shapes.size();
    }
    /// Some frame recorded (and not taken) holds the text.
    bool AnyWith(const std::string& piece) const
    {
        std::lock_guard<std::mutex> hold(Lock());
        for (const std::string& frame : m_Frames)
            if (frame.find(piece) != std::string::npos)
                return true;
        return false;
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static CFrameRecorder*& Current()
    {
        static CFrameRecorder* current = nullptr;
        return current;
    }
    static void Record(const CEmber_Frame& frame)
    {
        CEmber_StringBuilder text;
        frame.Dump(text, 0);
        std::lock_guard<std::mutex> hold(Lock());
        if (Current())
        {
            Current()->m_Frames.push_back(text.GetText());
            Current()->m_Shapes.push_back(FrameShape(frame));
        }
    }

    ReflectBroadcaster m_Previous = nullptr;
    std::vector<std::string> m_Frames;
    std::vector<std::string> m_Shapes;
};

}  // namespace reflect_test
