/*
 * Shows the connection tree in a modeless dialog and lets the user set up, reset, enable, add,
 * remove and link connections. A Qt item model wraps the connection tree, whose nodes serve
 * directly as the index pointers, so views must be told of a reset before nodes go away. Button
 * and drop handlers run their operation through the model's Change, which brackets it with a model
 * reset and a rebuild, and then select a connection again by looking up its new node. A timer
 * ticks the tree and repaints the icons that differ from those last given to the views. Selection
 * flows from the view into the tree, which then decides what the buttons allow.
 */
#include "ui/dialogs/comm/connection_tree_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMimeData>
#include <QVBoxLayout>

#include "app/user_interface.h"
#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "document/matrix_document.h"
#include "ui/dialogs/comm/comm_modal.h"
#include "ui/dialogs/comm/comm_property_sheet.h"
#include "ui/dialogs/comm/comm_tree_images.h"
#include "ui/dialogs/comm/new_port_wizard.h"
#include "ui/dialogs/comm/port_setup_dialog.h"

namespace connection_tree_dialog {

/// The drag format: the key name of the dragged connection.
constexpr char kMimeType[] = "application/x-morvantis-connection";

/// Timer 882's period.
constexpr int kTickMs = 100;

// Replaces whatever confirm callback the sources held, before they are moved into the tree. The
// model pointer is kept for later calls and is not used here, since the model is still being
// constructed.
CConnectionTreeModel::SSources WithConfirm(CConnectionTreeModel::SSources sources, CConnectionTreeItemModel* model,
                                           std::function<bool(CConnectionTreeItemModel*, const std::string&, bool)> ask)
{
    sources.confirm = [model, ask = std::move(ask)](const std::string& question, bool defaultYes) {
        return ask(model, question, defaultYes);
    };
    return sources;
}

}  // namespace connection_tree_dialog

// --- the Qt model ------------------------------------------------------------------------------

CConnectionTreeItemModel::CConnectionTreeItemModel(CConnectionTreeModel::SSources sources, QObject* parent)
    : QAbstractItemModel(parent),
      m_Tree(connection_tree_dialog::WithConfirm(std::move(sources), this,
                                                 [](CConnectionTreeItemModel* model, const std::string& question,
                                                    bool defaultYes) { return model->Confirm(question, defaultYes); }))
{
}

CConnectionTreeItemModel::~CConnectionTreeItemModel() = default;

// Called by the tree in the middle of an operation. Without an ask callback the default answer
// counts as the user's.
bool CConnectionTreeItemModel::Confirm(const std::string& question, bool defaultYes)
{
    const bool yes = m_Ask ? m_Ask(question, defaultYes) : defaultYes;
    // The tree changes once the answer is yes: the views let go of its nodes first.
    if (yes && m_bChanging)
        BeginChange();
    return yes;
}

// The flag lets the first call within a Change start the reset and turns later ones into no-ops,
// so one beginResetModel meets the one endResetModel in Change.
void CConnectionTreeItemModel::BeginChange()
{
    if (m_bChanging)
    {
        m_bChanging = false;
        beginResetModel();
    }
}

void CConnectionTreeItemModel::Rebuild()
{
    beginResetModel();
    m_Tree.Rebuild();
    // The keys are node addresses, which mean nothing once the nodes are replaced.
    m_Told.clear();
    endResetModel();
}

// Runs an operation that may ask the user something. A yes starts the model reset from inside
// Confirm; with no question, or a no, it starts after the operation returns. The tree is rebuilt
// in either case, so node pointers and indexes taken earlier must not be used afterwards. Returns
// the operation's own result.
bool CConnectionTreeItemModel::Change(const std::function<bool(CConnectionTreeModel&)>& operation)
{
    m_bChanging = true;
    const bool done = operation(m_Tree);
    BeginChange();  // when no question came
    m_Tree.Rebuild();
    m_Told.clear();
    endResetModel();
    return done;
}

// Advances the tree by one timer step and passes on what changed: a full reset when the number of
// device entries differs, otherwise a repaint of single icons. Returns false when the tree reports
// nothing done.
bool CConnectionTreeItemModel::Tick()
{
    const SConnectionTreeNode* devices = m_Tree.GetCategory(0);
    const size_t deviceCount = devices ? devices->children.size() : 0;
    SConnectionTreeNode* selected = m_Tree.GetSelection();
    const std::vector<std::shared_ptr<CConnection>> selectedConnections = m_Tree.GetSelectedConnections();
    const bool ticked = m_Tree.Tick();
    if (!ticked)
        return false;
    // Going from 2 entries to 3, for example, alters the row count, which dataChanged cannot
    // express.
    if ((devices ? devices->children.size() : 0) != deviceCount)
    {
        // A new S101.2 device entry: the views see the tree again.
        beginResetModel();
        m_Told.clear();
        endResetModel();
        // A reset makes the view drop its current item, so the node selected before the tick is
        // handed to the tree again.
        m_Tree.Select(selected);
        return true;
    }
    // Walks the tree depth first. Nodes whose icon no view has asked for are absent from m_Told
    // and are skipped, as they have nothing outdated on screen.
    std::function<void(const SConnectionTreeNode&)> visit = [&](const SConnectionTreeNode& node) {
        auto told = m_Told.find(&node);
        if (told != m_Told.end() && told->second != node.shownImage)
        {
            // Recorded before the signal: an item out of sight may not be asked for its icon
            // again, and would otherwise be signalled on each tick.
            told->second = node.shownImage;
            const QModelIndex at = IndexOf(&node);
            Q_EMIT dataChanged(at, at, {Qt::DecorationRole});
        }
        for (const auto& child : node.children)
            visit(*child);
    };
    visit(m_Tree.GetRoot());
    return true;
}

// The index must come from this model, since its internal pointer is taken as a node without a
// check.
SConnectionTreeNode* CConnectionTreeItemModel::NodeOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<SConnectionTreeNode*>(index.internalPointer()) : nullptr;
}

// Finds the row by searching the parent's children, so the cost grows with the number of siblings.
// A null node, or one its parent does not list, gives an invalid index.
QModelIndex CConnectionTreeItemModel::IndexOf(const SConnectionTreeNode* node) const
{
    if (!node)
        return {};
    // The node without a parent is the root, shown as the single top-level row.
    if (!node->parent)
        return createIndex(0, 0, const_cast<SConnectionTreeNode*>(node));
    const auto& siblings = node->parent->children;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == node)
            return createIndex(static_cast<int>(i), 0, const_cast<SConnectionTreeNode*>(node));
    return {};
}

QModelIndex CConnectionTreeItemModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    // The invalid index stands above the root: row 0 there is the root node, and other rows do not
    // exist.
    if (!parent.isValid())
        return row == 0 ? createIndex(0, 0, const_cast<SConnectionTreeNode*>(&m_Tree.GetRoot())) : QModelIndex();
    const SConnectionTreeNode* node = NodeOf(parent);
    if (!node || static_cast<size_t>(row) >= node->children.size())
        return {};
    return createIndex(row, 0, node->children[static_cast<size_t>(row)].get());
}

QModelIndex CConnectionTreeItemModel::parent(const QModelIndex& child) const
{
    const SConnectionTreeNode* node = NodeOf(child);
    // For the root, node->parent is null, so IndexOf gives the invalid index that Qt expects for a
    // top-level item.
    return node ? IndexOf(node->parent) : QModelIndex();
}

int CConnectionTreeItemModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return 1;
    // By Qt convention children hang under column 0.
    if (parent.column() != 0)
        return 0;
    const SConnectionTreeNode* node = NodeOf(parent);
    return node ? static_cast<int>(node->children.size()) : 0;
}

int CConnectionTreeItemModel::columnCount(const QModelIndex&) const { return 1; }

QVariant CConnectionTreeItemModel::data(const QModelIndex& index, int role) const
{
    const SConnectionTreeNode* node = NodeOf(index);
    if (!node)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromStdString(node->text);
    if (role == Qt::DecorationRole)
    {
        // The root keeps the computer picture, whatever its shownImage says.
        const int image = node->kind == SConnectionTreeNode::EKind::Root ? 0 : node->shownImage;
        // Remembers what the view was given, for Tick to compare. The root stores shownImage too,
        // not the 0 it displays, because Tick compares against shownImage. The cast is needed
        // because data() is const.
        const_cast<CConnectionTreeItemModel*>(this)->m_Told[node] = node->shownImage;
        return CommTreeIcon(image);
    }
    return {};
}

Qt::ItemFlags CConnectionTreeItemModel::flags(const QModelIndex& index) const
{
    const SConnectionTreeNode* node = NodeOf(index);
    if (!node)
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (node->kind == SConnectionTreeNode::EKind::Connection && node->connection)
        flags |= Qt::ItemIsDragEnabled;  // the drops are the dialog's (DropOnTreeItem)
    return flags;
}

Qt::DropActions CConnectionTreeItemModel::supportedDragActions() const
{
    return Qt::LinkAction | Qt::MoveAction | Qt::CopyAction;
}

Qt::DropActions CConnectionTreeItemModel::supportedDropActions() const
{
    return Qt::LinkAction | Qt::MoveAction | Qt::CopyAction;
}

QStringList CConnectionTreeItemModel::mimeTypes() const { return {connection_tree_dialog::kMimeType}; }

// Packs the first index that has a connection; the caller owns the result. The key name travels
// rather than a pointer, so the drop looks the connection up afresh. Null means there is nothing
// to drag.
QMimeData* CConnectionTreeItemModel::mimeData(const QModelIndexList& indexes) const
{
    for (const QModelIndex& index : indexes)
        if (const SConnectionTreeNode* node = NodeOf(index); node && node->connection)
        {
            auto* data = new QMimeData;
            data->setData(connection_tree_dialog::kMimeType, QByteArray::fromStdString(node->connection->GetKeyName()));
            return data;
        }
    return nullptr;
}

// Null when the data is missing or in another format; otherwise the outcome of the lookup by key
// name.
std::shared_ptr<CConnection> CConnectionTreeItemModel::DraggedConnection(const QMimeData* data)
{
    if (!data || !data->hasFormat(connection_tree_dialog::kMimeType))
        return nullptr;
    return CConnection::FindConnection(data->data(connection_tree_dialog::kMimeType).toStdString());
}

// --- the dialog --------------------------------------------------------------------------------

CDialog_CommunicationSetup::CDialog_CommunicationSetup(IUserInterface* ui, CConnectionTreeModel::SSources sources,
                                                       QWidget* parent, CControl_ConnectionTreeCtrl::Clock clock)
    : QDialog(parent), m_pUi(ui), m_pModel(new CConnectionTreeItemModel(std::move(sources), this)),
      m_pTree(new CControl_ConnectionTreeCtrl(this, std::move(clock))), m_pSettings(new QPushButton("&Settings", this)),
      m_pReset(new QPushButton("&Reset", this)), m_pEnable(new QPushButton("Disable", this)),
      m_pNew(new QPushButton("&New", this)), m_pRemove(new QPushButton("Remo&ve", this)),
      m_pClose(new QPushButton("&Close", this))
{
    setWindowTitle("Manage Communication Ports");
    setModal(false);
    // Without a user interface the default answer is taken, so operations still run to their end.
    m_pModel->SetAsk([this](const std::string& question, bool defaultYes) {
        if (!m_pUi)
            return defaultYes;
        const EMessageAnswer preset = defaultYes ? EMessageAnswer::Yes : EMessageAnswer::No;
        return m_pUi->Ask({"", question, EMessageButtons::YesNo, EMessageIcon::Question, preset}).answer ==
               EMessageAnswer::Yes;
    });
    m_pTree->setObjectName("tree1223");
    m_pTree->setHeaderHidden(true);
    m_pTree->setModel(m_pModel);
    m_pTree->setIconSize(QSize(16, 16));
    m_pTree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pTree->setDragEnabled(true);
    m_pTree->setDragDropMode(QAbstractItemView::DragOnly);  // the drops are the control's
    m_pTree->setDefaultDropAction(Qt::LinkAction);
    m_pTree->dragOverItem = [this](const QModelIndex& item, const QMimeData* data) {
        return DragOverTreeItem(item, data);
    };
    m_pTree->dropOnItem = [this](const QModelIndex& item, const QMimeData* data, uint32_t effect) {
        return DropOnTreeItem(item, data, effect);
    };
    m_pTree->expandAll();

    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {m_pSettings, m_pReset, m_pEnable, m_pNew, m_pRemove})
        buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(m_pClose);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_pTree, 1);
    layout->addLayout(buttons);
    resize(560, 420);

    connect(m_pSettings, &QPushButton::clicked, this, &CDialog_CommunicationSetup::OnSettings);
    connect(m_pReset, &QPushButton::clicked, this, &CDialog_CommunicationSetup::OnReset);
    connect(m_pEnable, &QPushButton::clicked, this, &CDialog_CommunicationSetup::OnToggleEnabled);
    connect(m_pNew, &QPushButton::clicked, this, &CDialog_CommunicationSetup::OnNew);
    connect(m_pRemove, &QPushButton::clicked, this, &CDialog_CommunicationSetup::OnRemove);
    // Closing hides the dialog; the object, its tree and its running timer remain.
    connect(m_pClose, &QPushButton::clicked, this, &QDialog::hide);
    connect(m_pTree, &QTreeView::doubleClicked, this, &CDialog_CommunicationSetup::OnSettings);
    // Must follow setModel, which gives the view its selection model.
    connect(m_pTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &CDialog_CommunicationSetup::OnSelectionChanged);
    // A reset collapses the view, so it is expanded again. The unique connection keeps
    // OnSelectionChanged from being called twice when the selection model is still the same one.
    connect(m_pModel, &QAbstractItemModel::modelReset, this, [this] {
        m_pTree->expandAll();
        connect(m_pTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
                &CDialog_CommunicationSetup::OnSelectionChanged, Qt::UniqueConnection);
        UpdateButtons();
    });
    m_Timer.setInterval(connection_tree_dialog::kTickMs);
    connect(&m_Timer, &QTimer::timeout, this, &CDialog_CommunicationSetup::OnTimer);
    m_Timer.start();
    // No selection signal has come yet, so the buttons get their first state here.
    UpdateButtons();
}

CDialog_CommunicationSetup::~CDialog_CommunicationSetup() = default;

// Moving the view's current index raises currentChanged, which brings the tree's own selection
// along through OnSelectionChanged. False when the node is not in the model.
bool CDialog_CommunicationSetup::SelectNode(const SConnectionTreeNode* node)
{
    const QModelIndex index = m_pModel->IndexOf(node);
    if (!index.isValid())
        return false;
    m_pTree->setCurrentIndex(index);
    return true;
}

void CDialog_CommunicationSetup::OnSelectionChanged()
{
    // With no current item NodeOf gives null, which clears the way for a selection of nothing.
    m_pModel->Tree().Select(m_pModel->NodeOf(m_pTree->currentIndex()));
    UpdateButtons();
}

// The tree answers from its own selection, so Select must have run first. New and Close do not
// depend on the selection and are left alone.
void CDialog_CommunicationSetup::UpdateButtons()
{
    CConnectionTreeModel& tree = m_pModel->Tree();
    const bool any = !tree.GetSelectedConnections().empty();
    m_pSettings->setEnabled(tree.CanSettings());
    m_pReset->setEnabled(tree.CanReset());
    m_pRemove->setEnabled(tree.CanRemove());
    m_pEnable->setEnabled(any);
    m_pEnable->setText(QString::fromStdString(tree.GetEnableButtonText()));
}

void CDialog_CommunicationSetup::OnTimer()
{
    m_pModel->Tick();
    // Asked again on each tick, because the tick may alter the tree without a selection change.
    m_pReset->setEnabled(m_pModel->Tree().CanReset());
}

// Called while a drag hovers over an item. A refused target also removes the highlight, by passing
// an invalid index.
uint32_t CDialog_CommunicationSetup::DragOverTreeItem(const QModelIndex& item, const QMimeData* data)
{
    const SConnectionTreeNode* target = m_pModel->NodeOf(item);
    const std::shared_ptr<CConnection> dragged = CConnectionTreeItemModel::DraggedConnection(data);
    const bool allowed = target && dragged && m_pModel->Tree().CanLink(*dragged, *target);
    m_pTree->SetDropHighlight(allowed ? item : QModelIndex());
    return allowed ? kDropEffectLink : kDropEffectNone;
}

// Repeats the checks of the hover, as the drop looks up both ends anew. The effect is ignored: an
// accepted drop links.
bool CDialog_CommunicationSetup::DropOnTreeItem(const QModelIndex& item, const QMimeData* data, uint32_t)
{
    const SConnectionTreeNode* target = m_pModel->NodeOf(item);
    const std::shared_ptr<CConnection> dragged = CConnectionTreeItemModel::DraggedConnection(data);
    if (!target || !dragged || !m_pModel->Tree().CanLink(*dragged, *target))
        return false;
    // The connection is held instead of the node, because the node may be gone by the time Change
    // runs the operation; it is found again there.
    const std::shared_ptr<CConnection> head = target->connection;
    const bool linked = m_pModel->Change([&](CConnectionTreeModel& tree) {
        const SConnectionTreeNode* node = tree.FindConnectionNode(head.get());
        return node && tree.Link(dragged, *node);
    });
    AfterChange(dragged);
    return linked;
}

// The rebuild replaced the nodes, so the selection is restored by connection. With null, or a
// connection no longer in the tree, just the buttons are refreshed.
void CDialog_CommunicationSetup::AfterChange(const std::shared_ptr<CConnection>& keep)
{
    if (keep)
        if (const SConnectionTreeNode* node = m_pModel->Tree().FindConnectionNode(keep.get()))
            SelectNode(node);
    UpdateButtons();
}

// Reached from the button and from a double click, which ignores the button's disabled state, so
// the conditions are tested here too.
void CDialog_CommunicationSetup::OnSettings()
{
    CConnectionTreeModel& tree = m_pModel->Tree();
    const auto selected = tree.GetSelectedConnections();
    if (!tree.CanSettings() || selected.empty() || !selected.front()->GetProtocol())
        return;
    // Shared ownership keeps the connection alive while the sheet is open and through the rebuild.
    const std::shared_ptr<CConnection> connection = selected.front();
    CMatrix_Document* document = GetMatrixDocument();
    CPropertySheet_Communication sheet(connection, false, document ? &document->GetMatrix() : nullptr, m_pUi, this);
    if (RunCommModal(sheet) != QDialog::Accepted)
        return;
    // The running item takes the new settings; without one (or when it cannot) the connection
    // restarts.
    const bool reloaded = CSerial_Admin::ReloadItemSettings(connection->GetPort());
    // When the reload worked, the short circuit skips Reset, yet Change still rebuilds the tree so
    // that it shows the new settings.
    m_pModel->Change([&](CConnectionTreeModel& t) { return reloaded || t.Reset(); });
    AfterChange(connection);
}

void CDialog_CommunicationSetup::OnReset()
{
    const auto selected = m_pModel->Tree().GetSelectedConnections();
    // Taken before the change, since the rebuild that follows can lose the selection.
    const std::shared_ptr<CConnection> keep = selected.empty() ? nullptr : selected.front();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_pModel->Change([](CConnectionTreeModel& tree) { return tree.Reset(); });
    QApplication::restoreOverrideCursor();
    AfterChange(keep);
}

void CDialog_CommunicationSetup::OnToggleEnabled()
{
    const auto selected = m_pModel->Tree().GetSelectedConnections();
    const std::shared_ptr<CConnection> keep = selected.empty() ? nullptr : selected.front();
    m_pModel->Change([](CConnectionTreeModel& tree) { return tree.ToggleEnabled(); });
    AfterChange(keep);
}

void CDialog_CommunicationSetup::OnRemove()
{
    // The removed entry cannot be selected again, so nothing is passed on to keep.
    m_pModel->Change([](CConnectionTreeModel& tree) { return tree.Remove(); });
    AfterChange(nullptr);
}

// The wizard yields a protocol and a list of ports, then a setup dialog opens for each port in
// turn. Cancelling the wizard, or ending it without a protocol, adds nothing.
void CDialog_CommunicationSetup::OnNew()
{
    CPropertySheet_NewCommunicationPort wizard(m_pUi, this, m_WizardSources);
    if (RunCommModal(wizard) != QDialog::Accepted || !wizard.Choice().GetChosenProtocol())
        return;
    const SSerialProtocolInfo* protocol = wizard.Choice().GetChosenProtocol();
    std::shared_ptr<CConnection> last;
    for (const std::string& port : wizard.Choice().GetNewConnectionPorts())
    {
        CDialog_CommunicationPortSetup setup(protocol, port, wizard.Choice().GetChosenDeviceLine(), m_pUi, this);
        // Cancelling one port skips that port alone: with three ports and the second cancelled,
        // the first and third are still tried.
        if (RunCommModal(setup) != QDialog::Accepted)
            continue;
        // The last connection really added ends up selected; a null result leaves the earlier one
        // in place.
        if (auto added = m_pModel->Tree().AddConnection(setup.GetName()))
            last = added;
    }
    // The connections were added outside Change, so one rebuild after the loop shows them
    // together.
    m_pModel->Rebuild();
    AfterChange(last);
}
