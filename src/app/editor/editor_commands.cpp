/*
 * Builds the editor's menus and accelerator list for resource 129 from a fixed table and carries a
 * chosen entry to its command number. The CMenuResource constructor turns the rows of Menu129 into
 * QMenus; an entry keeps its command in its action's data, which FindAction, the state update and
 * the recent-file filling read back. Opening a menu first rebuilds the recent files, then asks the
 * update callback for the states of the other entries. AddCommandAction serves a menu given to it
 * and goes straight to an ICommandTarget.
 */
#include "app/editor/editor_commands.h"

#include <QAction>

#include "core/seam_registry.h"

namespace editor_commands {

struct SItem
{
    uint32_t command;  // 0: separator
    // UTF-8 label; "&" marks the mnemonic and a tab separates the shortcut text. Null for a
    // separator, so test the command before reading it.
    const char* text;
};

struct SPopup
{
    const char* title;
    std::vector<SItem> items;
};

/// Menu 129 (the recent files are filled in when the menu opens).
const std::vector<SPopup>& Menu129()
{
    using namespace editor_command;
    // Built once, on the first call. Some labels are split into two literals because a hex escape
    // takes in every hex digit that follows: the b of "ber" would otherwise join the escape before
    // it.
    static const std::vector<SPopup> menu = {
        {"&Datei",
         {{kFileNew, "&Neu\tCtrl+N"},
          {kFileOpen, "\xC3\x96" "&ffnen...\tCtrl+O"},
          {kFileClose, "&Schlie\xC3\x9F" "en"},
          {kFileSave, "&Speichern\tCtrl+S"},
          {kFileSaveAs, "Speichern &unter..."},
          {kSendConfiguration, "Konfiguration senden..."},
          {0, nullptr},
          {kFilePrint, "&Drucken...\tCtrl+P"},
          {kFilePrintPreview, "Seitenan&sicht"},
          {0, nullptr},
          {kRecentFirst, "Zuletzt ge\xC3\xB6" "ffnete Datei"},
          {0, nullptr},
          {kAppExit, "&Beenden"}}},
        {"&Bearbeiten",
         {{kEditCopy, "&Kopieren\tCtrl+C"},
          {kEditPaste, "&Einf\xC3\xBC" "gen\tCtrl+V"},
          {kEditDelete, "&L\xC3\xB6schen"},
          {0, nullptr},
          {kEditFind, "&Suchen...\tShift+F3"},
          {kEditRepeat, "&Weitersuchen\tF3"},
          {0, nullptr},
          {kNewSignals, "Neu anlegen: &Signalpfad"},
          {kNewPanel, "Neu anlegen: &Bedienteil"},
          {kNewMonitorWall, "Neu anlegen: Monitor&wand"},
          {kNewMonitorDisplay, "Neu anlegen: &Monitoranzeige"},
          {kNewGpi, "Neu anlegen: G&pi"}}},
        {"&Extras",
         {{kSystemProperties, "&System Eigenschaften..."},
          {kCommunicationSetup, "&Einstellungen\tF8"},
          {kStatusInformation, "Show Status Information Window"},
          {0, nullptr},
          {kSignalFamilies, "Signalpfad&familien"},
          {kManageRfidTags, "RFID-Tags Verwalten"},
          {kSystemPictures, "System &Bilder"}}},
        {"&Fenster", {{kWindowNew, "&Neues Fenster"}}},
        {"&Hilfe", {{kAppAbout, "Inf&o \xC3\xBC" "ber Stalmerund..."}}},
    };
    return menu;
}

std::function<std::vector<std::string>()>& RecentSource()
{
    static std::function<std::vector<std::string>()> source;
    return source;
}

/// Replaces the recent-file entries of `menu` (57616 ..) by one per file, "&1 name" ...; one
/// disabled placeholder when there is none.
void FillRecentFiles(QMenu* menu, const CommandRoute& route)
{
    using namespace editor_command;
    QAction* first = nullptr;
    for (QAction* action : menu->actions())
    {
        const uint32_t id = action->data().toUInt();
        if (action->isSeparator() || id < kRecentFirst || id > kRecentLast)
            continue;
        // The first entry found is kept as the anchor: it marks the place in the menu and already
        // has its connection for kRecentFirst, so only its text changes. The others are made anew
        // at each opening.
        if (!first)
            first = action;
        else
            delete action;
    }
    if (!first)
        return;
    const std::vector<std::string> files = RecentSource() ? RecentSource()() : std::vector<std::string>{};
    if (files.empty())
    {
        first->setText(QString::fromUtf8("Zuletzt ge\xC3\xB6" "ffnete Datei"));
        first->setEnabled(false);
        return;
    }
    // A doubled "&" shows as a plain one; a single one in a file name would become a mnemonic.
    first->setText(QString("&1 ") + QString::fromStdString(files[0]).replace("&", "&&"));
    first->setEnabled(true);
    // At most 16 files fit the range 57616..57631; index 0 is the kept entry and further files are
    // dropped.
    for (size_t i = 1; i < files.size() && i <= kRecentLast - kRecentFirst; ++i)
    {
        auto* action = new QAction(QString("&%1 ").arg(i + 1) + QString::fromStdString(files[i]).replace("&", "&&"), menu);
        const uint32_t id = kRecentFirst + static_cast<uint32_t>(i);
        action->setData(id);
        QObject::connect(action, &QAction::triggered, [route, id] {
            if (route)
                route(id);
        });
        const QList<QAction*> actions = menu->actions();
        // With the first entry at index 10 of the file menu, file 1 goes to index 11, before the
        // separator that stood there, and file 2 to index 12, which keeps the list's order.
        const int at = static_cast<int>(actions.indexOf(first)) + static_cast<int>(i);
        menu->insertAction(at < actions.size() ? actions[at] : nullptr, action);
    }
}

}  // namespace editor_commands

MV_SEAM("editor: SetRecentFileSource", editor_commands::RecentSource());

void SetRecentFileSource(std::function<std::vector<std::string>()> source)
{
    editor_commands::RecentSource() = std::move(source);
}

// Builds the menus of resource 129 whatever resourceId is; LoadMenuResource is what turns other
// ids away.
CMenuResource::CMenuResource(int resourceId, CommandRoute route, CommandUpdate update) : m_ResourceId(resourceId)
{
    for (const editor_commands::SPopup& popup : editor_commands::Menu129())
    {
        auto* menu = new QMenu(QString::fromUtf8(popup.title));
        for (const editor_commands::SItem& item : popup.items)
        {
            if (!item.command)
            {
                menu->addSeparator();
                continue;
            }
            QString text = QString::fromUtf8(item.text);
            // A label "&Suchen..." followed by a tab and "Shift+F3" becomes the text and the
            // shortcut; without a tab the entry gets no shortcut.
            const int tab = text.indexOf('\t');
            QAction* action = menu->addAction(tab < 0 ? text : text.left(tab));
            if (tab >= 0)
                action->setShortcut(QKeySequence(text.mid(tab + 1)));
            action->setShortcutContext(Qt::WidgetShortcut);  // the accelerator tables do the keys
            action->setData(item.command);
            QObject::connect(action, &QAction::triggered, [route, id = item.command] {
                if (route)
                    route(id);
            });
        }
        QObject::connect(menu, &QMenu::aboutToShow, [menu, update, route] {
            // Comes before the state update, so that the loop below sees the final entries. It
            // leaves out the recent ones because their state is set here, and the placeholder must
            // stay disabled.
            editor_commands::FillRecentFiles(menu, route);
            if (!update)
                return;
            for (QAction* action : menu->actions())
                if (!action->isSeparator() && !(action->data().toUInt() >= editor_command::kRecentFirst &&
                                                action->data().toUInt() <= editor_command::kRecentLast))
                {
                    const SCommandState state = update(action->data().toUInt());
                    action->setEnabled(state.enabled);
                    // Checkable before checked, as Qt checks only checkable actions. An unchecked
                    // command is not checkable, so a click cannot put a mark on it.
                    action->setCheckable(state.checked);
                    action->setChecked(state.checked);
                }
        });
        m_Menus.push_back(menu);
    }
}

QAction* AddCommandAction(QMenu* menu, QObject* context, ICommandTarget& target, const char* text, uint32_t id)
{
    QAction* action = menu->addAction(QString::fromUtf8(text));
    action->setData(id);
    // Starts enabled and unchecked, which stays when the target does not decide the state. It is
    // read once here and not when the menu opens.
    SCommandState state;
    target.OnUpdateCommand(id, state);
    action->setEnabled(state.enabled);
    action->setCheckable(state.checked);
    action->setChecked(state.checked);
    // The target is held by reference, so it must live as long as context, whose end cuts the
    // connection.
    QObject::connect(action, &QAction::triggered, context, [&target, id] { target.OnCommand(id); });
    return action;
}

// The menus are made without a parent, so this object owns them. Their actions go with them, and
// pointers from Menus or FindAction end here.
CMenuResource::~CMenuResource()
{
    for (QMenu* menu : m_Menus)
        delete menu;
}

QAction* CMenuResource::FindAction(uint32_t id) const
{
    for (QMenu* menu : m_Menus)
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->data().toUInt() == id)
                return action;
    return nullptr;
}

std::unique_ptr<CMenuResource> LoadMenuResource(int id, CommandRoute route, CommandUpdate update)
{
    if (id != 129)
        return nullptr;
    return std::make_unique<CMenuResource>(id, std::move(route), std::move(update));
}

std::vector<SAccelerator> LoadAcceleratorTable(int id)
{
    using namespace editor_command;
    if (id != 129)
        return {};
    // The same nine keys as the shortcuts in Menu129. Those are limited to the menu widget, so a
    // key must be changed in both places to work and to be shown.
    return {{QKeySequence(Qt::CTRL | Qt::Key_N), kFileNew},   {QKeySequence(Qt::CTRL | Qt::Key_O), kFileOpen},
            {QKeySequence(Qt::CTRL | Qt::Key_S), kFileSave},  {QKeySequence(Qt::CTRL | Qt::Key_C), kEditCopy},
            {QKeySequence(Qt::CTRL | Qt::Key_V), kEditPaste}, {QKeySequence(Qt::SHIFT | Qt::Key_F3), kEditFind},
            {QKeySequence(Qt::Key_F3), kEditRepeat},          {QKeySequence(Qt::Key_F8), kCommunicationSetup},
            {QKeySequence(Qt::CTRL | Qt::Key_P), kFilePrint}};
}
