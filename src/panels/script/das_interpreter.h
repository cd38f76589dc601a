// CxDAS_Interpreter: one run of a panel key's dynamic attachment script in its panel's
// run-time context. The context makes one per run (under its write lock, with the configuration
// held open), runs it and reads back what the key stands for now (the result), whether the key's
// script-controlled states changed, whether the script asked for an exclusive connect
// ("xConnect") and which device parameter it asked to activate.
//
// The script runs straight from the key's compiled symbol list (das_lexer.h), one statement per
// line, without a syntax tree; the same routines evaluate or merely pass over the symbols as the
// condition stack says:
//
//   statement  := name "=" expression | expression
//               | "if" "(" expression ")" [statement] | "elseif" "(" expression ")" | "else" | "endif"
//   expression := ["Not"] operand [infix expression]        (every infix operator binds right)
//   operand    := primary { "." member | "/" member | ":" key | "is" ["Not"] state | "Has" "Inserts"
//                         | "Contains" expression | ">>" expression }
//
// The run stops at the first statement giving a component, or once Source and Target are both
// assigned (the default connect), or after a "Bound" chain that looked up a pseudo-device slot.
// Files: das_interpreter.cpp (run, statements, expressions, owner states), das_vocabulary.cpp
// (primaries, names, members, lookups, tests), das_trace.cpp (the run trace).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "panels/runtime/panel_collection.h"
#include "panels/script/das_lexer.h"
#include "panels/script/das_value.h"

class CMatrix_Component;
class CPanel_Button;
class CPanel_Context;
class CPanelPage_Item;
class IDynamicAttachmentScript;
struct CPanel_Scope;

class CxDAS_Interpreter
{
public:
    /// Key flag bit: trace every run of the key's script.
    static constexpr uint64_t kScriptTraceFlag = uint64_t{1} << 55;
    /// The key event fired for a script's "Trigger".
    static constexpr int32_t kTriggerEvent = 500;
    /// Condition levels that fit the stack.
    static constexpr int kMaxConditionDepth = 16;

    /// Prepares a run of the owner's script (compiling it when its text or change stamp moved).
    CxDAS_Interpreter(CPanel_Context* context, CMatrix_Component* owner);
    CxDAS_Interpreter(const CxDAS_Interpreter&) = delete;
    CxDAS_Interpreter& operator=(const CxDAS_Interpreter&) = delete;

    /// Evaluates the script and applies the owner's states; the result (may be null). The caller
    /// stores the result in the context.
    CMatrix_Component* Run();
    bool IsOwnerStateChanged() const { return m_bOwnerStateChanged; }
    bool UsesXConnect() const { return m_bXConnect; }
    CMatrix_Component* GetActivateComponent() const { return m_Activate.AsGadgetParameter(); }
    bool IsTraceOn() const { return m_bTraceOn; }
    /// The components the run's tests looked at.
    const std::vector<CMatrix_Component*>& GetWatchList() const { return m_arrWatch; }
    /// The collected trace (empty while the trace is off).
    const std::string& GetTraceText() const { return m_strTrace; }

    // --- the run trace (das_trace.cpp); nothing while the trace is off, except the start ------------

    void StartTrace();
    void TraceSymbol(bool executed = true);
    void TraceCode(int32_t code, bool executed = true);
    void TraceValue(const SxDAS_Value& value);
    void TraceError();
    void TraceErrorText(std::string_view text);
    /// Lays a piece out into the trace: line breaks, colour codes, continuation marks and breaks
    /// after column 130.
    void TraceAppend(std::string_view text);

private:
    // das_interpreter.cpp
    int32_t Kind() const { return m_pLexer->GetKind(); }
    int32_t Next() { return m_pLexer->NextSymbol(); }
    bool AtLineEnd() const { return Kind() == eeDas_LineBreak || Kind() == eeDas_End; }
    static bool IsInfix(int32_t kind) { return CxDAS_Lexer::IsInfix(kind); }
    bool IsActive() const { return m_nOverflow == 0 && (m_nCondition & 1) != 0; }
    void PushLevel(bool traceOverflow);
    void SetLevel(bool condition);
    void NextBranch();
    void PopLevel();
    int32_t MoveToNextStatement();
    SxDAS_Value Statement();
    SxDAS_Value Condition(bool pushed);
    SxDAS_Value ExpressionStatement();
    SxDAS_Value Assignment();
    SxDAS_Value Expression();
    SxDAS_Value Operand();
    void PassOverExpression();
    bool Compare(const SxDAS_Value& left, int32_t op);
    bool CompareOrdered(const SxDAS_Value& left, int32_t op);
    SxDAS_Value DefaultConnect();
    CMatrix_Component* MakeConnect(CmSignal* source, const std::vector<CmSignal*>& targets);
    void ApplyOwnerStates();
    void ApplyItemStates();
    void AddWatch(CMatrix_Component* component);

    // das_vocabulary.cpp
    SxDAS_Value Primary();
    SxDAS_Value Name(std::string text);
    SxDAS_Value Chain(SxDAS_Value value);
    SxDAS_Value Member(const SxDAS_Value& value, bool& endChain);
    SxDAS_Value SignalMember(const SxDAS_Value& value, int32_t member, bool& endChain);
    SxDAS_Value NodeMember(CmNode* node, int32_t member, bool& endChain);
    SxDAS_Value ConnectMember(CmSignal_Connect* connect, int32_t member);
    SxDAS_Value Lookup(const SxDAS_Value& value);
    SxDAS_Value PoolLookup(const SxDAS_Value& value, const std::string& key);
    SxDAS_Value PseudoDeviceLookup(const SxDAS_Value& value, const std::string& key);
    SxDAS_Value StateTest(const SxDAS_Value& value);
    SxDAS_Value InsertsTest(const SxDAS_Value& value);
    SxDAS_Value ContainsTest(const SxDAS_Value& value);
    SxDAS_Value ConnectOperator(const SxDAS_Value& left);
    SxDAS_Value FillSelectedTargets();
    /// Traces the current symbol and reads past it; its text.
    std::string TakeSymbol();

    CPanel_Context* m_pContext = nullptr;
    CMatrix_Component* m_pOwner = nullptr;
    CPanel_Button* m_pKey = nullptr;
    /// A page item's script runs without the key's words (its attachment, trigger, activity).
    CPanelPage_Item* m_pItem = nullptr;
    IDynamicAttachmentScript* m_pScript = nullptr;
    CPanel_Scope* m_pScope = nullptr;
    std::shared_ptr<CxDAS_Lexer> m_pLexer;
    SxDAS_Value m_Source;
    SxDAS_Value m_Target;
    SxDAS_Value m_Activate;
    CPanel_Collection m_SelectedTargets{"Targets"};
    std::vector<CMatrix_Component*> m_arrWatch;
    /// Connects this run made; those that are not its result go when it ends.
    std::vector<CmSignal_Connect*> m_arrMadeConnects;
    int32_t m_nVisibility = -1;
    int32_t m_nEnable = -1;
    int32_t m_nActive = -1;
    int32_t m_nRole = 0;
    uint32_t m_nCondition = 0xFFFFFFFFu;
    int32_t m_nDepth = 0;
    /// Levels pushed beyond the sixteen that fit: all inactive.
    int32_t m_nOverflow = 0;
    bool m_bRunnable = false;
    bool m_bStarted = false;
    bool m_bTraceRequested = false;
    bool m_bXConnect = false;
    bool m_bPictureLookup = false;
    bool m_bStop = false;
    bool m_bOwnerStateChanged = false;
    bool m_bTriggerArmed = false;
    bool m_bTriggerUsed = false;
    bool m_bTriggerRequested = false;

    // trace state
    bool m_bTraceOn = false;
    std::string m_strTrace;
    int32_t m_nColumn = 0;
    char m_cColour = 0;
};
