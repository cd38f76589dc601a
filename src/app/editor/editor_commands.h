// Command numbers of the editor, the command-target interface of its windows, and the menu and
// accelerator resources (only resource 129 has a menu and an accelerator table).
#pragma once

#include <QKeySequence>
#include <QMenu>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;

namespace editor_command {
constexpr uint32_t kFileNew = 57600;
constexpr uint32_t kFileOpen = 57601;
constexpr uint32_t kFileClose = 57602;
constexpr uint32_t kFileSave = 57603;
constexpr uint32_t kFileSaveAs = 57604;
constexpr uint32_t kFilePrint = 57607;
constexpr uint32_t kFilePrintPreview = 57609;
constexpr uint32_t kRecentFirst = 57616;
constexpr uint32_t kRecentLast = 57631;
constexpr uint32_t kEditCopy = 57634;
constexpr uint32_t kEditDelete = 57635;
constexpr uint32_t kEditFind = 57636;
constexpr uint32_t kEditPaste = 57637;
constexpr uint32_t kEditRepeat = 57640;
constexpr uint32_t kWindowNew = 57648;
constexpr uint32_t kAppAbout = 57664;
constexpr uint32_t kAppExit = 57665;
constexpr uint32_t kCommunicationSetup = 22775;
constexpr uint32_t kSystemProperties = 22776;
constexpr uint32_t kDocumentProperties = 22782;
constexpr uint32_t kPanels = 22772;
constexpr uint32_t kViews = 22784;
constexpr uint32_t kStatusInformation = 24024;
constexpr uint32_t kSendConfiguration = 23950;
constexpr uint32_t kNewSignals = 22773;
constexpr uint32_t kNewPanel = 22783;
constexpr uint32_t kNewMonitorWall = 22906;
constexpr uint32_t kNewMonitorDisplay = 23510;
constexpr uint32_t kNewGpi = 22955;
constexpr uint32_t kSignalFamilies = 22941;
constexpr uint32_t kManageRfidTags = 23788;
constexpr uint32_t kSystemPictures = 23700;
constexpr uint32_t kMenuModeFirst = 29990;
constexpr uint32_t kMenuModePanels = 29991;
constexpr uint32_t kMenuModeViews = 29992;
constexpr uint32_t kMenuItemFirst = 30000;
constexpr uint32_t kMenuRangeLast = 32128;
}  // namespace editor_command

/// The state of a command as its update handler sets it.
struct SCommandState
{
    bool enabled = true;
    bool checked = false;
};

/// A window or object that handles commands.
class ICommandTarget
{
public:
    virtual ~ICommandTarget() = default;
    /// True when the command was handled.
    virtual bool OnCommand(uint32_t id) = 0;
    /// True when the target decides the command's state (then `state` holds it).
    virtual bool OnUpdateCommand(uint32_t id, SCommandState& state)
    {
        (void)id;
        (void)state;
        return false;
    }
};

/// Adds command `id` to `menu` as `text` (UTF-8), enabled and checked as `target` answers now;
/// choosing it runs the command on `target` while `context` lives.
QAction* AddCommandAction(QMenu* menu, QObject* context, ICommandTarget& target, const char* text, uint32_t id);

/// Routes a chosen command; answers a command's state.
using CommandRoute = std::function<void(uint32_t id)>;
using CommandUpdate = std::function<SCommandState(uint32_t id)>;

/// A loaded menu resource: its top-level menus, whose entries route their commands.
class CMenuResource
{
public:
    CMenuResource(int resourceId, CommandRoute route, CommandUpdate update);
    ~CMenuResource();
    int GetResourceId() const { return m_ResourceId; }
    const std::vector<QMenu*>& Menus() const { return m_Menus; }
    /// The entry of a command, or null.
    QAction* FindAction(uint32_t id) const;

private:
    int m_ResourceId;
    std::vector<QMenu*> m_Menus;
};

/// The recent files shown in menu 129 (the application's list; empty without one).
void SetRecentFileSource(std::function<std::vector<std::string>()> source);

/// The menu of resource `id` (only 129 has one), or null.
std::unique_ptr<CMenuResource> LoadMenuResource(int id, CommandRoute route, CommandUpdate update);

struct SAccelerator
{
    QKeySequence keys;
    uint32_t command;
};

/// The accelerator table of resource `id` (only 129 has one; Shift+F3 find, F3 find again).
std::vector<SAccelerator> LoadAcceleratorTable(int id);
