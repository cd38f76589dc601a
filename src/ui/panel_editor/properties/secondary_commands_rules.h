// The "Secondary" page's rules without a window: the rows of an object's secondary commands
// (application, condition, action, value and name texts), the in-place editor each cell opens
// with its entries, what a finished edit stores, moving, deleting and the component drops that
// add commands. Loading never writes; every store takes the carrier's write lock and marks what
// it changed modified.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/matrix_component.h"

class CMatrix_ComponentCommand;

namespace secondary_commands {

/// List columns by sub-item.
enum EColumn : int
{
    eeColumn_Blank = 0,
    eeColumn_Application = 1,
    eeColumn_Name = 2,
    eeColumn_Action = 3,
    eeColumn_Condition = 4,
    eeColumn_Value = 5,
    /// The alias edit over the Name cell.
    eeColumn_Alias = 258,
};
inline constexpr int kColumnCount = 6;
/// The display order of the sub-items: blank, Application, Condition, Action, Value, Name.
inline constexpr int kDisplayOrder[kColumnCount] = {0, 1, 4, 3, 5, 2};

/// The Name cell's choices.
enum EAliasChoice : int32_t
{
    eeAlias_Assign = 1,
    eeAlias_Remove = 2,
};

struct SRow
{
    CMatrix_ComponentCommand* command = nullptr;
    std::string application;
    std::string name;
    std::string action;
    std::string condition;
    std::string value;
    /// The action takes a value (its text holds "°" after its first character).
    bool hasValue = false;
    /// Application and condition of the row as shown (a command without application shows the
    /// object's first condition's).
    int32_t type = 0;
    int32_t event = 0;
};

struct SChoice
{
    std::string text;
    int32_t data = 0;
    friend bool operator==(const SChoice&, const SChoice&) = default;
};

/// The in-place editor of a cell: none, a list of entries (one preselected, -1 none) or an edit
/// with a text.
struct SEditor
{
    enum EKind
    {
        eeNone,
        eeList,
        eeEdit,
    };
    EKind kind = eeNone;
    std::vector<SChoice> entries;
    int selected = -1;
    std::string text;
};

/// What a finished edit did.
enum class EApplied
{
    /// Nothing stored.
    eeNothing,
    /// Stored; the rows are to be loaded again.
    eeStored,
    /// "Assign DAS Alias": the page opens the alias edit over the Name cell.
    eeOpenAlias,
};

/// "DAS: "alias" [target]", "DAS: "alias" [<Template Missing>]" without a target, else the
/// target's short name (empty without one).
std::string FormatName(const std::string& alias, const CMatrix_Component* target);
/// The value part of a command text: what follows the first "°" that is not its first
/// character; none when there is no such marker.
std::optional<std::string> ValueOf(const std::string& text);

class CController
{
public:
    /// A new object: no rows until Load.
    void SetObject(CMatrix_Component* object);
    CMatrix_Component* GetObject() const { return m_Object; }
    /// Reads the object's commands into rows (none without an object, a command array or
    /// trigger lists). Writes nothing.
    void Load();
    const std::vector<SRow>& Rows() const { return m_Rows; }
    /// The row of a command, -1 when it has none.
    int RowOf(const CMatrix_ComponentCommand* command) const;

    /// The editor a cell of `row` opens (column as EColumn).
    SEditor EditorFor(int row, int column) const;
    /// Stores the end of an edit of a cell: the chosen entry's data, or the typed text.
    EApplied Apply(int row, int column, int32_t data, const std::string& text);

    /// Whether the row's command can move by `delta` (-1 up, +1 down).
    bool CanMove(int row, int delta) const;
    /// Exchanges the command with its neighbour; false when it cannot move.
    bool Move(int row, int delta);
    /// Removes the commands of the rows; how many went.
    int Delete(const std::vector<int>& rows);

    /// Whether every dragged component offers the object a command (at least one dragged).
    bool AcceptsDrop(const std::vector<CMatrix_Component*>& dragged) const;
    /// One new command per dragged component, on its first command name with the object's
    /// first condition; how many were added.
    int Drop(const std::vector<CMatrix_Component*>& dragged);

    /// The tip of a cell: for the Name cell of a command with a target its tool-tip title
    /// (escaped) and body; empty for every other cell.
    std::string ToolTip(int row, int column) const;

private:
    CMatrix_ComponentCommand* CommandOf(int row) const;
    /// The position of the row's command among the object's commands, -1 when it is gone.
    int IndexOf(int row) const;
    std::string TypeText(int32_t type) const;
    std::string EventText(int32_t type, int32_t event) const;
    /// The action names a target offers the object, "~" and empty ones left out.
    std::vector<std::string> ActionNames(const CMatrix_ComponentCommand& command) const;
    void MarkModified(CMatrix_Component& changed);

    CMatrix_Component* m_Object = nullptr;
    std::vector<STriggerType> m_Types;
    std::vector<STriggerEvent> m_Events;
    std::vector<SRow> m_Rows;
};

}  // namespace secondary_commands
