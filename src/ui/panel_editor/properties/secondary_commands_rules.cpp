/*
 * Turns the secondary commands of a carrier (key, GPI, timer or signal) into table rows and writes
 * the user's edits back. SetObject picks the carrier and Load takes a snapshot of rows, trigger
 * types and events; EditorFor describes a cell's editor from that snapshot, and Apply stores the
 * result. Rows hold plain pointers to the commands, and Apply, Move, Delete and Drop change the
 * model without rebuilding the rows, so Load has to follow a change. The changing calls hold the
 * page store lock while they write.
 */
#include "ui/panel_editor/properties/secondary_commands_rules.h"

#include <algorithm>

#include "core/html_escape.h"
#include "core/utility.h"
#include "gadgets/gadget_parameter.h"
#include "model/component_command.h"
#include "model/signal.h"
#include "ui/panel_editor/properties/page_store_lock.h"

namespace secondary_commands {

namespace {

constexpr std::string_view kMarker = CMatrix_Component::kArgumentMarker;

/// The marker's position when it lies after the first character, else npos.
size_t MarkerOf(const std::string& text)
{
    // The first marker counts, so a later one belongs to the value. A text that starts with the
    // marker has no action name in front and is treated as having no value part.
    const size_t at = text.find(kMarker);
    return at != std::string::npos && at > 0 ? at : std::string::npos;
}

// A null result means the value is free text; otherwise it is a number to be looked up in the
// table.
const CGadget_ParameterEnumTable* EnumerationOf(const CMatrix_ComponentCommand& command)
{
    if (!command.TargetsEnumeratedParameter())
        return nullptr;
    const auto* parameter = dynamic_cast<const CGadget_Parameter*>(command.GetObject());
    return parameter ? &parameter->GetEnumTable() : nullptr;
}

/// The carrier's commands in order: a key's, GPI's or timer's command array, or a signal's
/// command list.
std::vector<CMatrix_ComponentCommand*> CommandsOf(CMatrix_Component& carrier)
{
    // Positions in the result equal positions in the carrier, and null entries are kept for that
    // reason: IndexOf and SwapCommands depend on it.
    std::vector<CMatrix_ComponentCommand*> commands;
    if (CMatrix_ComponentCommandArray* array = carrier.GetCommandArray())
    {
        for (int i = 0; i < array->GetSize(); ++i)
            commands.push_back(array->GetAt(i));
    }
    else if (auto* signal = dynamic_cast<CmSignal*>(&carrier); signal && signal->HasCommands())
    {
        CComponentPointerArray<CMatrix_Component>& list = signal->GetCommands();
        // The read lock covers the copying only. The pointers returned are not protected by it
        // afterwards.
        CxLockGuard hold(list.GetLockSlot(), CxLockGuard::eLockRead);
        for (int i = 0; i < list.GetSize(); ++i)
            commands.push_back(dynamic_cast<CMatrix_ComponentCommand*>(list.GetAt(i)));
    }
    return commands;
}

/// Whether the carrier keeps commands at all (signals keep them in a list made on demand).
bool CarriesCommands(CMatrix_Component& carrier)
{
    // Asks for the signal type rather than HasCommands, so a signal without commands yet still
    // gets its types and events loaded.
    return carrier.GetCommandArray() || dynamic_cast<CmSignal*>(&carrier);
}

/// Exchanges the commands at `i` and `j` of the carrier.
void SwapCommands(CMatrix_Component& carrier, int i, int j)
{
    // Generic because the array and the signal's list are different types. Both pointers are read
    // before either slot is written, or one command would be lost. The indexes are not checked
    // here; Move does that through CanMove.
    const auto swap = [i, j](auto& list) {
        auto* first = list.GetAt(i);
        auto* second = list.GetAt(j);
        list.SetAt(i, second);
        list.SetAt(j, first);
    };
    if (CMatrix_ComponentCommandArray* array = carrier.GetCommandArray())
        swap(*array);
    else if (auto* signal = dynamic_cast<CmSignal*>(&carrier))
    {
        CComponentPointerArray<CMatrix_Component>& list = signal->GetCommands();
        CxLockGuard hold(list.GetLockSlot(), CxLockGuard::eLockWrite);
        swap(list);
    }
}

/// Takes the command out of the carrier and destroys it; the carrier is marked modified. Keys,
/// GPIs and timers keep their commands in an array the model's RemoveCommand does not reach
/// (only signals detach theirs), so the page takes it out of that array itself.
bool RemoveCommandOf(CMatrix_Component& carrier, CMatrix_ComponentCommand* command)
{
    if (carrier.RemoveCommand(command))
        return true;
    CMatrix_ComponentCommandArray* array = carrier.GetCommandArray();
    const int index = array ? array->IndexOf(command) : -1;
    if (index < 0)
        return false;
    // Taken out before it is destroyed, so the array never holds a pointer to a deleted command.
    array->RemoveAt(index);
    delete command;
    carrier.SetModified(&carrier);
    return true;
}

bool Hidden(const std::string& name) { return name.empty() || name.front() == '~'; }

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // The comparison includes the end, so a text ending in a line break yields one last empty
    // line, and an empty text yields a single empty line. ActionNames drops these through Hidden.
    // With "A\r\nB\n" the result is "A", "B" and "".
    while (start <= text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

}  // namespace

// Without an alias the target's short name is shown, or nothing when there is no target. With
// alias "Cam" and no target the result is DAS: "Cam" [<Template Missing>].
std::string FormatName(const std::string& alias, const CMatrix_Component* target)
{
    if (alias.empty())
        return target ? target->GetShortName() : std::string();
    return "DAS: \"" + alias + "\" [" + (target ? target->GetShortName() : std::string("<Template Missing>")) + "]";
}

std::optional<std::string> ValueOf(const std::string& text)
{
    const size_t at = MarkerOf(text);
    if (at == std::string::npos)
        return std::nullopt;
    // A marker at the very end gives an empty value, which differs from no value: the cell can
    // still be edited.
    return text.substr(at + kMarker.size());
}

// Empties the snapshot because it belongs to the previous carrier. Nothing is shown for the new
// one until Load runs.
void CController::SetObject(CMatrix_Component* object)
{
    m_Object = object;
    m_Rows.clear();
    m_Types.clear();
    m_Events.clear();
}

std::string CController::TypeText(int32_t type) const
{
    for (const STriggerType& entry : m_Types)
        if (entry.type == type)
            return entry.text;
    return "<unknown>";
}

std::string CController::EventText(int32_t type, int32_t event) const
{
    // Type and event must match together. After a change of application, a stored event that the
    // new type does not offer therefore shows as "<missing>".
    for (const STriggerEvent& entry : m_Events)
        if (entry.type == type && entry.event == event)
            return entry.text;
    return "<missing>";
}

void CController::Load()
{
    m_Rows.clear();
    m_Types.clear();
    m_Events.clear();
    if (!m_Object)
        return;
    const CPageStoreLock lock(*m_Object, false);
    if (!CarriesCommands(*m_Object) || !m_Object->GetTriggerTypes(m_Types) || !m_Object->GetTriggerEvents(m_Events))
    {
        // Either query may have filled its list before the other failed, so both are emptied and
        // the page shows no rows or choices.
        m_Types.clear();
        m_Events.clear();
        return;
    }
    for (CMatrix_ComponentCommand* command : CommandsOf(*m_Object))
    {
        if (!command)
            continue;
        SRow row;
        row.command = command;
        const std::string& text = command->GetCommandText();
        // Without a marker the search gives npos and the whole text is the action.
        row.action = text.substr(0, text.find(kMarker));
        if (const std::optional<std::string> value = ValueOf(text))
        {
            row.hasValue = true;
            row.value = *value;
            // For an enumerated parameter the stored number is replaced by its name for display
            // only; the command's text keeps the number.
            if (const CGadget_ParameterEnumTable* table = EnumerationOf(*command))
                row.value = table->GetDecoratedName(std::atoi(value->c_str()));
        }
        // A command without application shows the first condition's; it is stored with the
        // user's first edit of the row, never by showing it.
        row.type = command->GetTriggerType();
        // Only the row gets the substitute type. Apply writes it to the command when a condition
        // is chosen.
        if (row.type == 0 && !m_Events.empty())
            row.type = m_Events.front().type;
        row.event = command->GetTriggerEvent();
        row.condition = EventText(row.type, row.event);
        row.application = TypeText(row.type);
        row.name = FormatName(command->GetAttachmentName(), command->GetObject());
        m_Rows.push_back(std::move(row));
    }
}

int CController::RowOf(const CMatrix_ComponentCommand* command) const
{
    // Compares addresses without reading the command, and a null pointer gives -1.
    for (size_t i = 0; i < m_Rows.size(); ++i)
        if (command && m_Rows[i].command == command)
            return static_cast<int>(i);
    return -1;
}

// Doubles as the range check for the other methods: a non-null result means the row may be used to
// index m_Rows.
CMatrix_ComponentCommand* CController::CommandOf(int row) const
{
    return row >= 0 && row < static_cast<int>(m_Rows.size()) ? m_Rows[static_cast<size_t>(row)].command : nullptr;
}

// The names are complete, including marker and default value. EditorFor hands out positions in
// this list and Apply looks them up again, so both must use the same filter and order.
std::vector<std::string> CController::ActionNames(const CMatrix_ComponentCommand& command) const
{
    std::vector<std::string> shown;
    CMatrix_Component* target = command.GetObject();
    std::string names;
    if (!target || !target->GetCommandNames(m_Object, names))
        return shown;
    for (std::string& name : SplitLines(names))
        if (!Hidden(name))
            shown.push_back(std::move(name));
    return shown;
}

// An editor whose kind is left at its default means that the cell cannot be edited.
SEditor CController::EditorFor(int row, int column) const
{
    SEditor editor;
    const CMatrix_ComponentCommand* command = CommandOf(row);
    if (!command)
        return editor;
    const SRow& shown = m_Rows[static_cast<size_t>(row)];
    const std::string& text = command->GetCommandText();
    const auto add = [&editor](std::string entry, int32_t data, bool selected) {
        // Taken before the entry is appended, so the size is the index that entry is about to get.
        if (selected)
            editor.selected = static_cast<int>(editor.entries.size());
        editor.entries.push_back({std::move(entry), data});
    };
    switch (column)
    {
    case eeColumn_Action:
    {
        editor.kind = SEditor::eeList;
        const std::vector<std::string> names = ActionNames(*command);
        // The list shows the name cut at the marker, while the data is its position, from which
        // Apply recovers the full name with its default.
        for (size_t i = 0; i < names.size(); ++i)
            add(names[i].substr(0, names[i].find(kMarker)), static_cast<int32_t>(i), names[i] == text);
        break;
    }
    case eeColumn_Condition:
        editor.kind = SEditor::eeList;
        // Uses the row's type, not the command's, so a command without application still gets the
        // conditions of the type it displays.
        for (const STriggerEvent& entry : m_Events)
            if (entry.type == shown.type)
                add(entry.text, entry.event, entry.event == shown.event);
        break;
    case eeColumn_Application:
        editor.kind = SEditor::eeList;
        for (const STriggerType& entry : m_Types)
            add(entry.text, entry.type, entry.type == shown.type);
        break;
    case eeColumn_Value:
    {
        const std::optional<std::string> value = ValueOf(text);
        if (!value)
            break;
        if (const CGadget_ParameterEnumTable* table = EnumerationOf(*command))
        {
            editor.kind = SEditor::eeList;
            const int32_t current = std::atoi(value->c_str());
            for (const CGadget_ParameterEnumTable::EntryPtr& entry : table->CopyEnumEntries())
                if (entry && !Hidden(entry->name))
                    add(entry->name, entry->value, entry->value == current);
        }
        else
        {
            editor.kind = SEditor::eeEdit;
            editor.text = *value;
        }
        break;
    }
    case eeColumn_Name:
        if (shown.type != eeTrigger_Button && shown.type != eeTrigger_Record)
            break;
        editor.kind = SEditor::eeList;
        add("Assign DAS Alias", eeAlias_Assign, false);
        if (!command->GetAttachmentName().empty())
            add("Remove DAS Alias", eeAlias_Remove, false);
        break;
    // Not reached by picking a cell's own choice list: Apply answers eeOpenAlias for the Name
    // column, and the alias text is then edited under this column.
    case eeColumn_Alias:
        editor.kind = SEditor::eeEdit;
        editor.text = command->GetAttachmentName();
        break;
    default:
        break;
    }
    return editor;
}

void CController::MarkModified(CMatrix_Component& changed) { changed.SetModified(&changed); }

// The meaning of data depends on the column: a position for actions, an event, a type, an
// enumeration value or an alias choice. The text matters only for free values and aliases.
// Anything but eeStored leaves the command unchanged and unmarked.
EApplied CController::Apply(int row, int column, int32_t data, const std::string& text)
{
    CMatrix_ComponentCommand* command = CommandOf(row);
    if (!m_Object || !command)
        return EApplied::eeNothing;
    const SRow shown = m_Rows[static_cast<size_t>(row)];
    const CPageStoreLock lock(*m_Object, true);
    const std::string before = command->GetCommandText();
    switch (column)
    {
    case eeColumn_Action:
    {
        const std::vector<std::string> names = ActionNames(*command);
        // The names are asked for anew, so a position from an editor opened earlier may no longer
        // exist.
        if (data < 0 || data >= static_cast<int32_t>(names.size()))
            return EApplied::eeNothing;
        command->SetCommandText(names[static_cast<size_t>(data)]);
        break;
    }
    case eeColumn_Condition:
        // The type is written along with the event because an event is identified only together
        // with its type, and the command may still have type 0.
        command->SetTriggerType(shown.type);
        command->SetTriggerEvent(data);
        break;
    case eeColumn_Application:
        command->SetTriggerType(data);
        break;
    case eeColumn_Value:
    {
        const size_t at = MarkerOf(before);
        if (at == std::string::npos)
            return EApplied::eeNothing;
        // The head keeps the marker. From "Set Label Override°0" and the text "5" comes "Set Label
        // Override°5"; for an enumeration, data 2 would give "°2" and the text is ignored.
        const std::string head = before.substr(0, at + kMarker.size());
        command->SetCommandText(head + (EnumerationOf(*command) ? std::to_string(data) : text));
        break;
    }
    case eeColumn_Name:
        // Nothing has changed so far, so this leaves before the command is marked modified.
        if (data == eeAlias_Assign)
            return EApplied::eeOpenAlias;
        if (data != eeAlias_Remove)
            return EApplied::eeNothing;
        command->SetAttachmentName({});
        break;
    case eeColumn_Alias:
        command->SetAttachmentName(CollapseBlanks(text));
        break;
    default:
        return EApplied::eeNothing;
    }
    MarkModified(*command);
    return EApplied::eeStored;
}

// The position in the carrier can differ from the row, because Load skips null entries: with A,
// null, B the row of B is 1 and its index 2.
int CController::IndexOf(int row) const
{
    const CMatrix_ComponentCommand* command = CommandOf(row);
    if (!command || !m_Object)
        return -1;
    const std::vector<CMatrix_ComponentCommand*> commands = CommandsOf(*m_Object);
    const auto at = std::find(commands.begin(), commands.end(), command);
    return at == commands.end() ? -1 : static_cast<int>(at - commands.begin());
}

bool CController::CanMove(int row, int delta) const
{
    const int index = IndexOf(row);
    // The first test also guards the last one: IndexOf returns -1 when there is no object, so
    // m_Object is not dereferenced then. With three commands, index 2 and delta +1 give 3, which
    // is refused.
    return index >= 0 && index + delta >= 0 && index + delta < static_cast<int>(CommandsOf(*m_Object).size());
}

bool CController::Move(int row, int delta)
{
    if (!CanMove(row, delta))
        return false;
    const CPageStoreLock lock(*m_Object, true);
    const int index = IndexOf(row);
    // An exchange, not a shift: for A, B, C a delta of +2 on A would give C, B, A. The steps of
    // one used by the buttons make no difference between the two.
    SwapCommands(*m_Object, index, index + delta);
    // The order belongs to the carrier, so that is marked here, whereas Apply marks the command.
    MarkModified(*m_Object);
    return true;
}

int CController::Delete(const std::vector<int>& rows)
{
    if (!m_Object)
        return 0;
    // Rows are turned into pointers before m_Rows is emptied, since CommandOf reads it. Repeated
    // rows are dropped so that no command is destroyed twice.
    std::vector<CMatrix_ComponentCommand*> doomed;
    for (int row : rows)
        if (CMatrix_ComponentCommand* command = CommandOf(row);
            command && std::find(doomed.begin(), doomed.end(), command) == doomed.end())
            doomed.push_back(command);
    // The rows point at commands about to go.
    m_Rows.clear();
    int removed = 0;
    const CPageStoreLock lock(*m_Object, true);
    for (CMatrix_ComponentCommand* command : doomed)
        removed += RemoveCommandOf(*m_Object, command) ? 1 : 0;
    return removed;
}

bool CController::AcceptsDrop(const std::vector<CMatrix_Component*>& dragged) const
{
    // The empty case needs its own test because all_of is true for an empty range. Otherwise one
    // component without commands for this carrier refuses the whole drop.
    if (!m_Object || dragged.empty())
        return false;
    return std::all_of(dragged.begin(), dragged.end(), [this](CMatrix_Component* component) {
        std::string names;
        return component && component->GetCommandNames(m_Object, names) &&
               !CMatrix_Component::FirstCommandName(names).empty();
    });
}

int CController::Drop(const std::vector<CMatrix_Component*>& dragged)
{
    if (!m_Object || dragged.empty())
        return 0;
    std::vector<STriggerEvent> events;
    m_Object->GetTriggerEvents(events);
    int added = 0;
    const CPageStoreLock lock(*m_Object, true);
    for (CMatrix_Component* component : dragged)
    {
        // Nothing here adds the command to the carrier; that is left to CreateDefaultCommand.
        // Components that yield no command are skipped and not counted.
        CMatrix_ComponentCommand* command = component ? m_Object->CreateDefaultCommand(component) : nullptr;
        if (!command)
            continue;
        if (!events.empty())
        {
            // Type and event come from the same entry, so they form a pair the carrier offers. If
            // it offers none, the command keeps the trigger it was created with.
            command->SetTriggerType(events.front().type);
            command->SetTriggerEvent(events.front().event);
        }
        ++added;
    }
    return added;
}

std::string CController::ToolTip(int row, int column) const
{
    const CMatrix_ComponentCommand* command = CommandOf(row);
    const CMatrix_Component* target = command ? command->GetObject() : nullptr;
    if (column != eeColumn_Name || !target)
        return {};
    std::string title;
    std::string body;
    target->GetToolTip(title, body);
    std::string tip = "This field contains a <b>" + HtmlEscape(title) + "</b>.<br><hr color=#000080><br>" + body;
    // Moves one blank from behind a closing tag to inside it: "<b>Name:</b> X" becomes "<b>Name:
    // </b>X". Both strings are five characters long, so the search resumes just past the replaced
    // part.
    for (size_t at = tip.find("</b> "); at != std::string::npos; at = tip.find("</b> ", at + 5))
        tip.replace(at, 5, " </b>");
    return tip;
}

}  // namespace secondary_commands
