// The run of a panel key's script: preparation and compile cache, the statement loop, the
// condition stack, expressions and their operators, assignments, the default connect and the
// key's script-controlled states.

#include "panels/script/das_interpreter.h"

#include <algorithm>
#include <exception>

#include "core/text_compare.h"
#include "core/trace.h"
#include "model/node.h"
#include "model/signal.h"
#include "model/signal_lock.h"
#include "panels/model/panel_button.h"
#include "panels/model/page_item.h"
#include "panels/model/panel_page.h"
#include "panels/runtime/panel_context.h"

namespace das_interpreter_detail {

// Relies on the constant kinds standing next to each other in the enum: a kind inserted between
// these two would count as a constant and could no longer be assigned to.
bool IsConstant(int32_t kind) { return kind >= eeDas_Integer && kind <= eeDas_LongInteger; }
bool IsNumber(int32_t kind) { return kind == eeDas_Integer || kind == eeDas_Real || kind == eeDas_LongInteger; }

}  // namespace das_interpreter_detail

// --- preparation -------------------------------------------------------------------------------------------

CxDAS_Interpreter::CxDAS_Interpreter(CPanel_Context* context, CMatrix_Component* owner)
    : m_pContext(context), m_pOwner(owner)
{
    // The owner is either a key or a page item, and the key is tried first. At most one of the two
    // pointers is set, and later steps branch on which one it is.
    m_pKey = DynamicDowncast<CPanel_Button>(owner);
    m_pItem = m_pKey ? nullptr : DynamicDowncast<CPanelPage_Item>(owner);
    if (m_pKey)
        m_pScript = m_pKey;
    else if (m_pItem)
        m_pScript = m_pItem;
    // Without a context or a scripted owner no lexer is attached, and Run() then returns null at
    // once.
    if (!context || !m_pScript)
        return;
    if (m_pKey)
    {
        // The trigger state comes from the key, where ApplyOwnerStates() of an earlier run stored
        // it.
        m_bTriggerArmed = m_pKey->GetScriptTrigger() != 0;
        m_bTraceRequested = (m_pKey->GetFlags() & kScriptTraceFlag) != 0;
        m_pScope = m_pKey->GetItem() ? context->GetScopeOfItem(m_pKey->GetItem()) : context->GetScope(0);
    }
    else
    {
        // The scope the context placed the item in (its section, else the main one).
        m_pScope = context->GetScope(m_pItem->GetScopeNumber());
        if (!m_pScope)
            m_pScope = context->GetScope(0);
    }

    // The compiled script is kept with its owner and shared by later runs. It is compiled again
    // only when it is new or the owner's change stamp has moved.
    m_pLexer = m_pScript->GetCompiledScript();
    const bool fresh = !m_pLexer;
    if (fresh)
    {
        m_pLexer = std::make_shared<CxDAS_Lexer>();
        m_pScript->SetCompiledScript(m_pLexer);
    }
    // Called for a fresh lexer too, so that it holds the current stamp and the next run can reuse
    // the result.
    const bool stampMoved = m_pLexer->SetCompileStamp(m_pOwner->GetChangeStamp());
    if (fresh || stampMoved)
    {
        try
        {
            // The added line break gives the last line of the script an end like the others.
            m_pLexer->Compile(CxDAS_BufferedInput(m_pScript->GetScriptText() + "\n", CMatrix_Component::Describe(m_pOwner), 1));
        }
        catch (const CxDAS_Exception& error)
        {
            // The failure is kept in the cached lexer, so an unchanged broken script is not
            // compiled again on each run; it is just not runnable.
            m_pLexer->SetFailed(true);
            TraceHighlighted("\vDAS: Compile Failed: %s\v", error.what());
        }
        catch (const std::exception&)
        {
            m_pLexer->SetFailed(true);
            TraceHighlighted("\vDAS: Compile Failed.\v");
        }
    }
    // The lexer is shared between runs and still stands where the last one stopped.
    m_pLexer->Rewind();
    m_bRunnable = !m_pLexer->HasFailed();
}

// --- the run ----------------------------------------------------------------------------------------------------

CMatrix_Component* CxDAS_Interpreter::Run()
{
    // Runs statements until one yields a value, until both source and target are set, until a stop
    // is requested or until the script ends. Without a value the default connect supplies the
    // result. The owner's states are applied in each of these cases.
    if (!m_pScript || !m_pLexer)
        return nullptr;
    if (m_bTraceRequested)
    {
        StartTrace();
        TraceAppend("\v");
    }
    SxDAS_Value value;
    if (m_bRunnable)
    {
        while (MoveToNextStatement() != eeDas_End)
        {
            value = Statement();
            if (!value.IsNull())
                break;
            if (m_Source.IsComponent() && m_Target.IsComponent())
            {
                value = SxDAS_Value();
                break;
            }
            if (m_bStop)
                break;
        }
    }
    // The run's own collection of selected targets ends with the run: it is never a result.
    if (value.AsComponent() == &m_SelectedTargets)
        value = SxDAS_Value();
    // A script that failed to compile also arrives here without a value, so a key with an attached
    // node can still yield that node's connect.
    if (value.IsNull())
        value = DefaultConnect();
    CMatrix_Component* result = value.AsResult();
    // Connects made during the run but neither returned nor referenced elsewhere would have no
    // owner, so they are deleted here. The result is spared even with a reference count of zero,
    // because the caller receives it.
    for (CmSignal_Connect* connect : m_arrMadeConnects)
        if (connect != result && connect->GetRefCount() == 0 && !connect->IsDeletePending())
            connect->Delete();
    ApplyOwnerStates();
    if (m_bTraceOn)
    {
        TraceAppend("\v~CC  > Assign: ~CF" + CMatrix_Component::Describe(result) + "\v");
        TraceText(m_strTrace, 'G');
    }
    return result;
}

// The first call only reads the first symbol. Later calls drop what the last statement left on its
// line and step over one line break, so an empty line comes back as a statement of its own that
// does nothing.
int32_t CxDAS_Interpreter::MoveToNextStatement()
{
    if (!m_bStarted)
    {
        m_bStarted = true;
        return Next();
    }
    if (Kind() == eeDas_End)
        return eeDas_End;
    while (!AtLineEnd())
    {
        TraceSymbol(false);
        Next();
    }
    if (m_bTraceOn)
        TraceAppend("\v");
    if (Kind() == eeDas_LineBreak)
        Next();
    return Kind();
}

// --- the condition stack: two bits a level, the current level lowest ----------------------------------------
//   bit 0: this branch executes; bit 1: a later branch may still execute.

void CxDAS_Interpreter::PushLevel(bool traceOverflow)
{
    if (m_nDepth >= kMaxConditionDepth)
    {
        // A level that does not fit is passed over as a whole, with all its branches.
        if (traceOverflow)
            TraceError();
        ++m_nOverflow;
        return;
    }
    // A new level starts as 3 inside executing code and as 0 inside code that is passed over. From
    // 0 no branch can start, because NextBranch() leaves 0 at 0.
    m_nCondition = (m_nCondition << 2) | ((m_nCondition & 1) ? 3u : 0u);
    ++m_nDepth;
}

void CxDAS_Interpreter::SetLevel(bool condition)
{
    // Only bit 0 changes, so a false condition turns 3 into 2 and a later branch may still run.
    // During overflow the lowest level belongs to an enclosing block and must stay as it is.
    if (m_nOverflow == 0)
        m_nCondition = (m_nCondition & ~1u) | (condition ? 1u : 0u);
}

void CxDAS_Interpreter::NextBranch()
{
    if (m_nOverflow != 0)
        return;
    const uint32_t level = m_nCondition & 3u;
    // For example, a false "if" leaves 2, so "elseif" gets 3 and is tested. If it holds, the level
    // stays 3 and the following "else" gets 0; if it fails, the level is 2 again and "else" runs.
    const uint32_t next = level == 2 ? 3u : 0u;  // 3: a branch was taken; 2: none yet
    m_nCondition = (m_nCondition & ~3u) | next;
}

void CxDAS_Interpreter::PopLevel()
{
    // Levels that did not fit are the innermost ones, so they are counted off before a stored
    // level is removed.
    if (m_nOverflow != 0)
    {
        --m_nOverflow;
        return;
    }
    if (m_nDepth > 0)
        --m_nDepth;
    // The shift would bring in zeros at the top, which mean passed over; the mask fills the freed
    // level with 3, an executing one.
    m_nCondition = (m_nCondition >> 2) | 0xC0000000u;
}

// --- statements ---------------------------------------------------------------------------------------------------

SxDAS_Value CxDAS_Interpreter::Statement()
{
    if (AtLineEnd())
        return {};
    switch (Kind())
    {
    case eeDas_If:
        TraceSymbol();
        PushLevel(true);
        if (!IsActive())
            return {};
        Next();
        return Condition(true);
    case eeDas_ElseIf:
        // The previous branch must be closed before the activity test. If an earlier branch was
        // taken the level is now 0, and the condition is not evaluated at all.
        NextBranch();
        TraceSymbol();
        if (!IsActive())
            return {};
        Next();
        return Condition(false);
    case eeDas_Else:
        NextBranch();
        TraceSymbol();
        return {};
    case eeDas_EndIf:
        PopLevel();
        TraceSymbol();
        return {};
    default:
        if (IsActive())
            return ExpressionStatement();
        TraceSymbol();
        return {};
    }
}

SxDAS_Value CxDAS_Interpreter::Condition(bool pushed)
{
    if (Kind() != eeDas_OpenParen)
    {
        // No parenthesis: an error mark, and the line from here runs as a statement.
        TraceError();
        return AtLineEnd() ? SxDAS_Value() : ExpressionStatement();
    }
    TraceSymbol();
    Next();
    const SxDAS_Value condition = Expression();
    if (Kind() == eeDas_CloseParen)
    {
        TraceSymbol();
        Next();
    }
    // Set before the rest of the line is looked at, since the one-line form below runs its
    // statement only if the level is active.
    SetLevel(condition.IsTrue());
    if (AtLineEnd())
        return {};  // the block form: the level stays open until "endif"
    SxDAS_Value value;
    if (IsActive())
        value = ExpressionStatement();
    // A one-line "if" closes the level it opened. A one-line "elseif" opened none: its level
    // belongs to the block and waits for "endif".
    if (pushed)
        PopLevel();
    return value;
}

SxDAS_Value CxDAS_Interpreter::ExpressionStatement()
{
    // One symbol of lookahead is enough to tell an assignment, since its left side is a single
    // name.
    return m_pLexer->PeekSymbol() == eeDas_Assign ? Assignment() : Expression();
}

SxDAS_Value CxDAS_Interpreter::Assignment()
{
    const int32_t nameKind = Kind();
    if (das_interpreter_detail::IsConstant(nameKind))
    {
        TraceSymbol();
        TraceError();
        return {};
    }
    // The name is copied before the lexer moves on, as it is needed again for the trace and the
    // variable.
    const std::string name = m_pLexer->GetSymbolText();
    Next();
    TraceSymbol();
    Next();
    const SxDAS_Value value = Expression();
    if (m_bTraceOn)
    {
        TraceAppend("\v~CC  > " + name + ":= ");
        TraceValue(value);
        TraceAppend("\v");
    }
    // Reserved names are stored as variables as well, and on each assignment, even where the
    // switch below keeps an earlier value.
    m_pContext->SetScriptVariable(m_pOwner, name, value.AsResult());
    switch (nameKind)
    {
    case eeDas_Source:
        // The first signal assigned stays the source for the rest of the run. The target follows
        // the same rule but also accepts a collection.
        if (m_Source.IsNull() && !value.IsNull() && value.IsSignal())
            m_Source = SxDAS_Value(value.m_Ref);
        break;
    case eeDas_Target:
        if (m_Target.IsNull() && !value.IsNull())
        {
            if (value.IsSignal())
                m_Target = SxDAS_Value(value.m_Ref);
            else if (CPanel_Collection* collection = value.AsCollection())
                m_Target = SxDAS_Value(collection);
        }
        break;
    case eeDas_Trace:
        StartTrace();
        break;
    case eeDas_Activate:
        if (!value.IsNull())
            m_Activate = SxDAS_Value(value.AsGadgetParameter());
        break;
    case eeDas_Visibility:
        // Here the last assignment wins, unlike source and target.
        m_nVisibility = value.IsTrue() ? 1 : 0;
        break;
    case eeDas_Enable:
        m_nEnable = value.IsTrue() ? 1 : 0;
        break;
    case eeDas_Active:
        m_nActive = value.IsTrue() ? 1 : 0;
        break;
    default:
        break;
    }
    // Null keeps the statement loop going: an assignment is not itself a result, though setting
    // both source and target ends the run.
    return {};
}

// --- expressions --------------------------------------------------------------------------------------------------

SxDAS_Value CxDAS_Interpreter::Expression()
{
    // A leading "not" applies to the whole chain, not to its first operand: "not a and b" is
    // worked out as not (a and b).
    bool negate = false;
    if (Kind() == eeDas_Not)
    {
        TraceSymbol();
        Next();
        negate = true;
    }
    SxDAS_Value value = Operand();
    while (IsInfix(Kind()))
    {
        const int32_t op = Kind();
        if (op != eeDas_Equal && op != eeDas_NotEqual)
            TraceSymbol();
        // Moves to the right operand first, because both compare methods look at its kind to
        // choose their way.
        Next();
        switch (op)
        {
        case eeDas_Equal:
            value = SxDAS_Value::Bool(Compare(value, op));
            break;
        case eeDas_NotEqual:
            value = SxDAS_Value::Bool(!Compare(value, op));
            break;
        case eeDas_AndAnd:
        case eeDas_And:
            // The right side is everything that follows, so there is no precedence: "a and b or c"
            // is a and (b or c), and with a false it is false even if c is true. The value passed
            // on is the operand's own, not a truth value, so a component can come through as the
            // result.
            if (value.IsTrue())
                value = Expression();
            else
                PassOverExpression();
            break;
        case eeDas_OrOr:
        case eeDas_Or:
            if (value.IsFalse())
                value = Expression();
            else
                PassOverExpression();
            break;
        default:
            value = SxDAS_Value::Bool(CompareOrdered(value, op));
            break;
        }
    }
    if (negate)
        value = SxDAS_Value::Bool(value.IsFalse());
    return value;
}

SxDAS_Value CxDAS_Interpreter::Operand()
{
    SxDAS_Value value = Primary();
    // Skips symbols that Primary() left over, so the caller finds an operator, a closing
    // parenthesis or the line end.
    while (!AtLineEnd() && !IsInfix(Kind()) && Kind() != eeDas_CloseParen)
    {
        TraceSymbol(false);
        Next();
    }
    return value;
}

// Reads the right side under a level that does not execute, so the lexer gets past the text
// without a value being taken from it.
void CxDAS_Interpreter::PassOverExpression()
{
    PushLevel(false);
    SetLevel(false);
    Expression();
    PopLevel();
}

bool CxDAS_Interpreter::Compare(const SxDAS_Value& left, int32_t op)
{
    const int32_t kind = Kind();
    if (!das_interpreter_detail::IsNumber(kind) && kind != eeDas_String)
    {
        TraceCode(op);
        // The right side is again a whole expression: "a == b and c" compares a with the result of
        // "b and c". A constant takes just one symbol, so "p == 1 and q" compares first.
        return left.Equals(Expression());
    }
    // A constant on the right: a device parameter's value as text against the constant's.
    bool holds = false;
    // If the left side is not a device parameter the result stays false, which makes "!=" against
    // a constant come out true, because the caller inverts it.
    if (CMatrix_Component* parameter = left.AsGadgetParameter())
    {
        AddWatch(parameter);
        const std::string text = FormatParameterValue(parameter);
        // This is a comparison of text, not of numbers: "1" and "01" differ, while upper and lower
        // case do not matter.
        holds = EqualsNoCase(text, m_pLexer->GetSymbolText());
        if (!text.empty())
            TraceAppend("~CCis \"~CF" + text + "~CC\" ");
    }
    else if (!left.IsNull())
        TraceErrorText("Unknown Left Value");
    TraceCode(op);
    TraceSymbol();
    Next();
    TraceValue(SxDAS_Value::Bool(holds));
    return holds;
}

bool CxDAS_Interpreter::CompareOrdered(const SxDAS_Value& left, int32_t op)
{
    // A device parameter's effective integer value against a numeric constant; anything else
    // does not hold.
    CMatrix_Component* parameter = left.AsGadgetParameter();
    int32_t value = 0;
    const int32_t kind = Kind();
    if (!das_interpreter_detail::IsNumber(kind) || !parameter || !GetParameterInteger(parameter, value))
    {
        TraceErrorText("Unknown Left Value");
        // The right side is read even though nothing is compared, so the expression continues
        // behind it.
        if (das_interpreter_detail::IsNumber(kind) || kind == eeDas_String)
        {
            TraceSymbol();
            Next();
        }
        else
            Expression();
        return false;
    }
    AddWatch(parameter);
    const SxDAS_SymbolToken& constant = m_pLexer->GetCurrent();
    // Both sides are compared as doubles, so a real constant keeps its fraction: a parameter value
    // of 2 is less than 2.5.
    const double right = kind == eeDas_Real ? constant.real : static_cast<double>(constant.integer);
    const double own = value;
    bool holds = false;
    switch (op)
    {
    case eeDas_Less: holds = own < right; break;
    case eeDas_LessEqual: holds = own <= right; break;
    case eeDas_Greater: holds = own > right; break;
    default: holds = own >= right; break;
    }
    TraceSymbol();
    Next();
    TraceValue(SxDAS_Value::Bool(holds));
    return holds;
}

// --- the default connect ---------------------------------------------------------------------------------------------

SxDAS_Value CxDAS_Interpreter::DefaultConnect()
{
    CMatrix_Component* target = m_Target.AsComponent();
    CMatrix_Component* source = m_Source.AsComponent();
    // What the script assigned takes precedence; the node attached to the key fills in only the
    // missing side. A page item has no such fallback.
    if ((!target || !source) && m_pKey)
    {
        if (auto* node = DynamicDowncast<CmNode>(m_pKey->GetAttachment()))
        {
            if (!source)
                source = node->GetSource();
            if (!target)
                target = node->GetTarget();
        }
    }
    auto* signal = DynamicDowncast<CmSignal>(source);
    if (!signal || !target)
        return {};
    std::vector<CmSignal*> targets;
    if (auto* single = DynamicDowncast<CmSignal>(target))
        targets.push_back(single);
    else if (auto* collection = DynamicDowncast<CPanel_Collection>(target))
    {
        // Members that are not signals are left out; if none remain, no connect is made.
        for (int32_t i = 0; i < collection->GetTargetCount(); ++i)
            if (auto* member = DynamicDowncast<CmSignal>(collection->GetTargetAt(i)))
                targets.push_back(member);
    }
    if (targets.empty())
        return {};
    return SxDAS_Value(MakeConnect(signal, targets));
}

CMatrix_Component* CxDAS_Interpreter::MakeConnect(CmSignal* source, const std::vector<CmSignal*>& targets)
{
    auto* connect = new CmSignal_Connect(m_pContext->GetCommissioner(), CmSignal_Connect::kKindConnect);
    connect->AddSource(source);
    for (CmSignal* target : targets)
        connect->AddTarget(target);
    // An equal stored connect stands in for the new one (one going away does not).
    CmSignal_Connect* equal = connect->FindEquivalent(false);
    if (equal != connect && !equal->IsDeletePending())
    {
        // The new connect is given up in favour of the equal one. That one is not added to the
        // list of made connects, so the cleanup in Run() cannot delete a connect this run did not
        // create.
        connect->Delete();
        return equal;
    }
    m_arrMadeConnects.push_back(connect);
    return connect;
}

// --- the key's states -------------------------------------------------------------------------------------------------

void CxDAS_Interpreter::AddWatch(CMatrix_Component* component)
{
    // Null and repeated components are ignored, so each one appears once, in the order the run
    // first looked at it.
    if (component && std::find(m_arrWatch.begin(), m_arrWatch.end(), component) == m_arrWatch.end())
        m_arrWatch.push_back(component);
}

void CxDAS_Interpreter::ApplyItemStates()
{
    // The components the run looked at become the item's attached list; its visible and enabled
    // flags follow the script only where it produced a value (each change counts).
    m_pItem->ClearAttached();
    m_pItem->SetAttached(m_arrWatch);
    // The old flags are kept for the comparison at the end, so assigning the value an item already
    // has does not count as a change.
    const bool visible = m_pItem->IsRuntimeVisible();
    const bool enabled = m_pItem->IsRuntimeEnabled();
    if (m_nVisibility >= 0)
        m_pItem->SetRuntimeVisible(m_nVisibility == 1);
    if (m_nEnable >= 0)
        m_pItem->SetRuntimeEnabled(m_nEnable == 1);
    m_bOwnerStateChanged = visible != m_pItem->IsRuntimeVisible() || enabled != m_pItem->IsRuntimeEnabled();
}

void CxDAS_Interpreter::ApplyOwnerStates()
{
    if (!m_pKey)
    {
        if (m_pItem)
            ApplyItemStates();
        return;
    }
    CPanel_Button* key = m_pKey;
    key->ClearScriptComponents();
    // The list replaces that of the previous run, so components the script no longer looks at drop
    // out.
    key->SetScriptComponents(m_arrWatch);
    bool changed = false;
    // A negative value means the script assigned nothing, and the key then keeps its present
    // state.
    if (m_nVisibility >= 0 && key->IsScriptVisible() != (m_nVisibility == 1))
    {
        key->SetScriptVisible(m_nVisibility == 1);
        changed = true;
    }
    if (m_nEnable >= 0 && key->IsScriptEnabled() != (m_nEnable == 1))
    {
        key->SetScriptEnabled(m_nEnable == 1);
        changed = true;
    }
    // Unlike the two states above, this one is taken over without a check for an assignment, so a
    // value from an earlier run does not linger.
    if (key->GetScriptActive() != m_nActive)
    {
        key->SetScriptActive(m_nActive);
        changed = true;
    }
    // Counts once a run, however many of the three states changed.
    if (changed)
        key->IncrementChangeCount();
    // Written on each run: a run that did not use the trigger clears it, and the next interpreter
    // for this key reads it in its constructor.
    key->SetScriptTrigger(m_bTriggerUsed ? 1 : 0);
    m_bOwnerStateChanged = changed;
    // The event goes out last, so whatever reacts to it finds the key's states and change count up
    // to date.
    if (m_bTriggerRequested)
    {
        if (m_bTraceOn)
        {
            TraceAppend("\v~CC  > Secondary: ~CFExecute \"DAS Trigger\"\v");
        }
        key->FireEvent(m_pContext, kTriggerEvent);
    }
}
