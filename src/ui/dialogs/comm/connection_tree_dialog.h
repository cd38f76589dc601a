// "Manage Communication Ports": the connections of this server by protocol category, the ports
// no connection uses, and each connection's state picture, refreshed every 100 ms. The tree's
// rules and operations are CConnectionTreeModel's; this dialog shows them in its connection tree
// control (a drag resting on a collapsed group opens it) and
// runs the dialogs its buttons open: "&Settings" the "Port Settings" sheet, "&New" the new-port
// wizard and one "Port Properties" dialog per chosen port. Dragging a connection onto another of
// its category links them. Questions go through the user interface.
//
// The program keeps one instance for its life, made by the first "Communication Setup" command;
// "&Close" hides it.
#pragma once

#include <QAbstractItemModel>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "comm/connection_tree_model.h"
#include "ui/controls/tree_ctrl.h"

class IUserInterface;

/// The Qt model over the connection tree's nodes.
class CConnectionTreeItemModel final : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit CConnectionTreeItemModel(CConnectionTreeModel::SSources sources, QObject* parent = nullptr);
    ~CConnectionTreeItemModel() override;

    CConnectionTreeModel& Tree() { return m_Tree; }
    /// Builds the tree afresh.
    void Rebuild();
    /// Runs an operation of the tree and builds the tree afresh after it; the view is told
    /// before the tree changes (a question the operation asks comes first).
    bool Change(const std::function<bool(CConnectionTreeModel&)>& operation);
    /// The 100 ms tick: changed pictures are told to the views; a new S101.2 device rebuilds.
    bool Tick();

    SConnectionTreeNode* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(const SConnectionTreeNode* node) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    /// The connection a drag of this tree carries (none for other data or a connection gone).
    static std::shared_ptr<CConnection> DraggedConnection(const QMimeData* data);

    /// The question hook the tree asks through (answers from the user interface).
    void SetAsk(std::function<bool(const std::string& question, bool defaultYes)> ask) { m_Ask = std::move(ask); }

private:
    bool Confirm(const std::string& question, bool defaultYes);
    void BeginChange();

    CConnectionTreeModel m_Tree;
    std::function<bool(const std::string&, bool)> m_Ask;
    std::map<const SConnectionTreeNode*, int> m_Told;  // the picture each view was told
    bool m_bChanging = false;
};

class CDialog_CommunicationSetup final : public QDialog
{
    Q_OBJECT
public:
    /// Default sources: the running program's connections and ports.
    /// `clock` times the tree's drag rest (the steady clock unless a test gives one).
    explicit CDialog_CommunicationSetup(IUserInterface* ui, CConnectionTreeModel::SSources sources = {},
                                        QWidget* parent = nullptr, CControl_ConnectionTreeCtrl::Clock clock = {});
    ~CDialog_CommunicationSetup() override;

    CConnectionTreeItemModel& Model() { return *m_pModel; }
    CControl_ConnectionTreeCtrl* Tree() const { return m_pTree; }
    QTimer& Timer() { return m_Timer; }
    QPushButton* SettingsButton() const { return m_pSettings; }
    QPushButton* ResetButton() const { return m_pReset; }
    QPushButton* EnableButton() const { return m_pEnable; }
    QPushButton* NewButton() const { return m_pNew; }
    QPushButton* RemoveButton() const { return m_pRemove; }
    QPushButton* CloseButton() const { return m_pClose; }
    /// Where the new-port wizard finds the machine's ports (default: the machine's serial ports
    /// and the "Ports" key).
    void SetPortSources(SPortSources sources) { m_WizardSources = std::move(sources); }
    /// Selects the node of a connection (or any node); false when it is not in the tree.
    bool SelectNode(const SConnectionTreeNode* node);

    /// The button commands.
    void OnSettings();
    void OnReset();
    void OnToggleEnabled();
    void OnNew();
    void OnRemove();
    /// One tick of the timer.
    void OnTimer();

    /// The tree's drag over `item`: link (4) where the dragged connection may be linked onto it
    /// (the item is then marked as drop target), else none.
    uint32_t DragOverTreeItem(const QModelIndex& item, const QMimeData* data);
    /// The drop on `item`: asks, then links the dragged connection to it; whether it linked.
    bool DropOnTreeItem(const QModelIndex& item, const QMimeData* data, uint32_t effect);

private:
    void OnSelectionChanged();
    void UpdateButtons();
    /// Builds the tree afresh and selects what was selected, where it still is.
    void AfterChange(const std::shared_ptr<CConnection>& keep);

    IUserInterface* m_pUi;
    CConnectionTreeItemModel* m_pModel;
    CControl_ConnectionTreeCtrl* m_pTree;
    QPushButton* m_pSettings;
    QPushButton* m_pReset;
    QPushButton* m_pEnable;
    QPushButton* m_pNew;
    QPushButton* m_pRemove;
    QPushButton* m_pClose;
    QTimer m_Timer;
    SPortSources m_WizardSources;
};
