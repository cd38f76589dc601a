// The pages of the signal sheet: thin widgets over SignalEditModel.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "core/archive.h"
#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "document/store_order.h"
#include "engine/request_queue.h"
#include "model/family.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/pool_tags.h"
#include "model/signal.h"
#include "model/signal_pool.h"
#include "ui/controls/component_drop.h"
#include "ui/controls/edit_bitmap.h"
#include "ui/controls/select_ports.h"
#include "ui/dialogs/objects/families_dialogs.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/select_signals.h"
#include "ui/dialogs/objects/signal_pool_dialogs.h"
#include "ui/dialogs/signal/signal_sheet.h"

namespace signal_pages {

// Builds the tabs of the signal property sheet and ties their widgets to one shared
// SignalEditModel. A page reads the model in OnSetActive and writes widget values back in Store,
// while many controls also write to the model as soon as they change, so pages that do so may have
// little or nothing left to store. Pages affect one another through that model, and the small
// image page also looks up its larger sibling through the sheet. The Sync page works differently:
// it changes the CmSignal objects directly under the engine's write lock. The factories near the
// end hand pages out by base pointer, and the signal chooser used by the Sync page can be replaced
// at run time.
QString Q(const std::string& text) { return QString::fromStdString(text); }
// Counterpart of Q. Both convert through UTF-8, so model strings hold UTF-8 and a round trip
// through a widget keeps non-ASCII names intact.
std::string S(const QString& text) { return text.toStdString(); }

/// A GPI drop button showing `gpi`, accepting GPIs only.
CControl_ComponentDrop* MakeGpiDrop(QWidget* parent, const char* name, CMatrix_Component* gpi)
{
    // The drop control becomes a child of parent, so Qt deletes it together with the page and
    // callers keep plain pointers.
    auto* drop = new CControl_ComponentDrop(parent);
    drop->setObjectName(name);
    // The class name is looked up at run time; if it is not registered, no acceptance rule is
    // added. The inner gpi is the runtime class and hides the parameter inside this if statement
    // alone.
    if (const CRuntimeClass* gpi = CRuntimeClass::FromName("CGpi"))
        drop->Rules().AcceptClassWithMode(gpi, 1);
    // Outside the if, gpi is the component parameter again. MakePoolPage's widgets pass null here
    // and get their component later in OnSetActive.
    drop->SetComponent(gpi, 0);
    return drop;
}

// --- Information ------------------------------------------------------------------------------

class CPropertyPage_SignalInformation final : public CPropertyPage_Signal
{
public:
    // A null c.signal means a new signal is being created. The widgets exist in both cases,
    // because OnSetActive, Store and the preview use them without asking which case applies.
    explicit CPropertyPage_SignalInformation(const SPageContext& c)
        : CPropertyPage_Signal(c.model, c.document, c.signal, c.sheet, "Information")
    {
        auto* form = new QFormLayout(this);
        m_Description = new QLineEdit(this);
        m_Description->setObjectName("Description");
        form->addRow("Description:", m_Description);
        m_Amount = new QSpinBox(this);
        m_Amount->setObjectName("Amount");
        // The spin box keeps the amount between 1 and 9999, so Store cannot write zero or a
        // negative count into the model.
        m_Amount->setRange(1, 9999);
        m_Preview = new QLabel(this);
        m_Preview->setObjectName("Preview");
        // Several signals can be made at once just when none exists yet, so the amount, the
        // preview and the name pattern help are offered for a new signal alone.
        if (!c.signal)
        {
            form->addRow("Amount:", m_Amount);
            form->addRow("Preview:", m_Preview);
            m_Description->setToolTip("<b>Name patterns</b><br>Studio{1-10}: Studio1 ... Studio10<br>"
                                      "C{1-3}{L,R}: C1L, C1R, C2L ...<br>M{6-22}{,R}: M6, M6R, M7 ...<br>"
                                      "In-{1-13:2}: In-01 ... In-13");
        }
        else
        {
            // Hidden rather than left out: Store still reads m_Amount and ShowPreview still writes
            // m_Preview.
            m_Amount->hide();
            m_Preview->hide();
        }
        m_Location = new QLineEdit(this);
        m_Location->setObjectName("Location");
        form->addRow("Location:", m_Location);
        m_Comment = new QPlainTextEdit(this);
        m_Comment->setObjectName("Comment");
        m_Comment->setMaximumHeight(60);
        form->addRow("Comment:", m_Comment);
        m_Family = new QComboBox(this);
        m_Family->setObjectName("Family");
        auto* modify = new QPushButton("Modify", this);
        modify->setObjectName("ModifyFamilies");
        auto* familyRow = new QHBoxLayout;
        familyRow->addWidget(m_Family, 1);
        familyRow->addWidget(modify);
        form->addRow("Signal path Family:", familyRow);
        // The combo carries component pointers as void*. The first entry has no data, which reads
        // back as null and so clears the family.
        QObject::connect(m_Family, &QComboBox::currentIndexChanged, this, [this](int) {
            Model().family = static_cast<CMatrix_Component*>(m_Family->currentData().value<void*>());
        });
        QObject::connect(modify, &QPushButton::clicked, this, [this] { OnModifyFamilies(); });
        form->addRow("Conflicts:", AddConflictList());
        QObject::connect(m_Description, &QLineEdit::textChanged, this, [this] { OnDescriptionChanged(); });
        QObject::connect(m_Amount, &QSpinBox::valueChanged, this, [this] { OnDescriptionChanged(); });
    }

    // Loads the model into the widgets. Names are not recomputed here; the preview shows what
    // Model().Names() already holds.
    void OnSetActive() override
    {
        // Both signals must stay quiet while the fields are loaded. Otherwise setText would run
        // OnDescriptionChanged, which copies the spin box back into the model: with a model amount
        // of 5 and a spin box still at 1, the model would become 1 before the next line could show
        // the 5.
        const QSignalBlocker a(m_Description), b(m_Amount);
        m_Description->setText(Q(Model().description));
        m_Amount->setValue(Model().amount);
        m_Location->setText(Q(Model().location));
        m_Comment->setPlainText(Q(Model().comment));
        FillFamilies();
        ShowPreview();
    }
    // Names are derived from the description and amount, so UpdateNames comes last, after the new
    // values are in the model.
    void Store() override
    {
        Model().description = S(m_Description->text());
        Model().amount = m_Amount->value();
        Model().location = S(m_Location->text());
        Model().comment = S(m_Comment->toPlainText());
        Model().family = static_cast<CMatrix_Component*>(m_Family->currentData().value<void*>());
        Model().UpdateNames();
    }

private:
    /// " < No assignment >", then the configuration's families; the model's one selected.
    void FillFamilies()
    {
        // Taken before the combo is cleared, because it is the value the new entries are compared
        // with.
        CMatrix_Component* chosen = Model().family;
        // clear, addItem and setCurrentIndex change the current index. With signals on, the
        // handler would overwrite the model's family halfway through the refill.
        const QSignalBlocker quiet(m_Family);
        m_Family->clear();
        m_Family->addItem(" < No assignment >");
        CMatrix& root = Document().GetMatrix();
        for (int i = 0; i < root.GetFamilies().GetCount(); ++i)
            if (auto* family = static_cast<CmSignal_Family*>(root.GetFamilies().GetAt(i)))
            {
                // The pointer is stored as void* made from CmSignal_Family* and later read back as
                // CMatrix_Component*, so the two must share one address. A family with a different
                // base layout would need a cast to the base first.
                m_Family->addItem(Q(family->GetName()), QVariant::fromValue(static_cast<void*>(family)));
                if (family == chosen)
                    m_Family->setCurrentIndex(m_Family->count() - 1);
            }
        // A family no longer in the configuration is no longer the signal's.
        Model().family = static_cast<CMatrix_Component*>(m_Family->currentData().value<void*>());
    }
    /// "Modify": the families list; the family chosen there becomes the signal's.
    void OnModifyFamilies()
    {
        // A null result leaves the model's family as it was. The list is refilled in either case,
        // since families may have been added, renamed or removed in the dialog.
        if (CmSignal_Family* chosen = RunFamiliesDialog(Document(), true, this))
            Model().family = chosen;
        FillFamilies();
    }

    // Runs on each edit of the description or amount. UpdateNames has to come before the reads of
    // Names(), because both the amount's enabled state and the preview depend on the freshly
    // expanded names.
    void OnDescriptionChanged()
    {
        Model().description = S(m_Description->text());
        Model().amount = m_Amount->value();
        Model().UpdateNames();
        m_Amount->setEnabled(Model().Names().amountEditable);
        ShowPreview();
        CheckSheetConflicts();
    }
    /// The names in quotes, blanks as middle dots, as many as fit the label's width.
    void ShowPreview()
    {
        // The width is measured with the label's own font, so the shortened text matches what the
        // label will draw. Before layout the label may be very narrow; the floor of 100 pixels
        // keeps the preview from being cut to almost nothing then.
        const QFontMetrics metrics(m_Preview->font());
        const auto width = [&metrics](const std::string& text) { return metrics.horizontalAdvance(Q(text)); };
        m_Preview->setText(Q(PreviewSignalNames(Model().Names().names, width, std::max(100, m_Preview->width()))));
    }

    QLineEdit* m_Description;
    QSpinBox* m_Amount;
    QLabel* m_Preview;
    QLineEdit* m_Location;
    QPlainTextEdit* m_Comment;
    QComboBox* m_Family;
};

// --- Connections ------------------------------------------------------------------------------

enum EConnectColumn
{
    eeConnect_LeftCaption = 0,
    eeConnect_Input = 1,
    eeConnect_Path = 2,
    eeConnect_Output = 3,
    eeConnect_RightCaption = 4,
    eeConnect_Name = 5,
    eeConnect_Type = 6,
};

/// Draws the index cells (D/C grey, virtual yellow) and the "Signal Path" bracket of each row.
class CSignalPathDelegate final : public QStyledItemDelegate
{
public:
    // Holds a reference to the model and reads it at paint time, so a viewport update is enough to
    // show changed ports. The model must outlive the table that owns this delegate.
    CSignalPathDelegate(QObject* parent, SignalEditModel& model) : QStyledItemDelegate(parent), m_Model(model) {}
    // Splits the work by column: ports and captions are drawn by hand, the path column gets its
    // connecting lines, and the remaining columns use the standard painting. The row number
    // doubles as the layer index into sources, targets and links.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const size_t row = static_cast<size_t>(index.row());
        const QRect r = option.rect;
        const bool tieLine = m_Model.type == 2;
        const QColor line = tieLine ? QColor(128, 0, 128) : QColor(Qt::black);
        if (index.column() == eeConnect_Input || index.column() == eeConnect_Output)
        {
            const std::vector<int32_t>& values = index.column() == eeConnect_Input ? m_Model.targets : m_Model.sources;
            // A row beyond the end of the vector is painted as -1, so a table that is briefly
            // longer than the model does not read out of bounds.
            const int32_t value = row < values.size() ? values[row] : -1;
            // The 8 pixels left free on the right make room for the arrow tip, which reaches 6
            // pixels past the box and so stays 2 pixels inside the cell.
            QRect box = r.adjusted(4, 2, -8, -2);
            // The two special markers are tested before the ordinary numbers. Ports are stored
            // from zero and shown from one, so a stored 0 is drawn as "1"; other negative values
            // get an empty box.
            if (value == signal_index::kVirtual)
                painter->fillRect(box, QColor(255, 255, 0));
            else if (value == signal_index::kDisconnect)
            {
                painter->fillRect(box, QColor(128, 128, 128));
                painter->setPen(Qt::white);
                painter->drawText(box, Qt::AlignCenter, "D/C");
            }
            else if (value >= 0)
                painter->drawText(box, Qt::AlignCenter, QString::number(value + 1));
            // The arrow-shaped box pointing right.
            painter->setPen(value == signal_index::kNone ? QColor(160, 160, 160) : QColor(Qt::black));
            const QPolygon arrow({box.topLeft(), box.topRight(), QPoint(box.right() + 6, box.center().y()),
                                  box.bottomRight(), box.bottomLeft()});
            painter->drawPolygon(arrow);
            return;
        }
        if (index.column() == eeConnect_LeftCaption || index.column() == eeConnect_RightCaption)
        {
            // "Router Outputs" / "Router Inputs" upright along the rows the first cell spans.
            painter->save();
            // The hand-drawn caption paints its own background, since the standard item painting
            // is skipped for these columns.
            painter->fillRect(r, option.palette.base());
            painter->setPen(option.palette.color(QPalette::Text));
            painter->translate(r.center());
            painter->rotate(-90);
            // After the turn by 90 degrees the cell's height becomes the text's width. A span 18
            // wide and 90 high gives the rectangle (-45, -9, 90, 18) around the moved origin, so
            // text is centred and elided against 90 pixels rather than 18.
            const QRect turned(-r.height() / 2, -r.width() / 2, r.height(), r.width());
            const QString text = option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, turned.width());
            painter->drawText(turned, Qt::AlignCenter, text);
            painter->restore();
            return;
        }
        if (index.column() != eeConnect_Path)
        {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        painter->setPen(QPen(line, 1));
        // The shared vertical bar stands 10 pixels inside the right edge. Output stubs run from it
        // to the edge, and input lines end on it.
        const int right = r.right() - 10;
        const int y = r.center().y();
        if (row < m_Model.sources.size() && m_Model.sources[row] != signal_index::kNone)
            painter->drawLine(right, y, r.right(), y);
        if (row < m_Model.targets.size() && m_Model.targets[row] != signal_index::kNone)
        {
            const int32_t link = m_Model.links[row];
            // A negative link means the input has no partner row: a short stub ending in a small
            // circle is drawn in place of a line to the bar.
            if (link < 0)
            {
                painter->drawLine(r.left(), y, r.left() + 13, y);
                painter->drawEllipse(QPoint(r.left() + 15, y), 2, 2);
            }
            else
            {
                painter->setPen(QPen(line, tieLine ? 3 : 1));
                // The line starts in this row and ends at the bar in the linked row. With rows 30
                // pixels high, row 2 linked to row 0 gives (0 - 2) * 30 = -60, a line going up two
                // rows; a link to the row itself gives 0 and a level line. This relies on equal
                // row heights.
                const int dy = (link - static_cast<int32_t>(row)) * r.height();
                painter->drawLine(r.left(), y, right, y + dy);
            }
        }
        // The pen is set again because a tie-line link may have left it 3 pixels wide. The bar
        // covers the full height of the row, so the pieces of neighbouring rows join into one
        // line.
        painter->setPen(QPen(line, 1));
        painter->drawLine(right, r.top(), right, r.bottom());
    }

private:
    SignalEditModel& m_Model;
};

// Edits the model directly: type, concealment, ports and links are written as they are clicked,
// then Refill redraws the table from the model. Table rows stand for layers, so a row number is
// used as the index into sources, targets and links without conversion.
class CPropertyPage_SignalConnect final : public CPropertyPage_Signal
{
public:
    explicit CPropertyPage_SignalConnect(const SPageContext& c)
        : CPropertyPage_Signal(c.model, c.document, c.signal, c.sheet, "Connections")
    {
        auto* layout = new QVBoxLayout(this);
        auto* typeBox = new QGroupBox("Type of Signal Path:", this);
        auto* typeLayout = new QHBoxLayout(typeBox);
        // The button ids are the model's type values: 0 for standard, 1 for virtual and 2 for
        // tie-line. The order of the names therefore must not change without the comparisons
        // against 1 and 2 elsewhere.
        m_Types = new QButtonGroup(this);
        const char* names[] = {"Standard Signal Path", "Virtual Signal Path", "Tie-Line"};
        for (int i = 0; i < 3; ++i)
        {
            auto* radio = new QRadioButton(names[i], typeBox);
            radio->setObjectName(QString("Type%1").arg(i));
            m_Types->addButton(radio, i);
            typeLayout->addWidget(radio);
        }
        m_Concealed = new QCheckBox("Concealed", typeBox);
        m_Concealed->setObjectName("Concealed");
        typeLayout->addWidget(m_Concealed);
        layout->addWidget(typeBox);
        auto* gpis = new QHBoxLayout;
        m_DisableLabel = new QLabel("Disable:", this);
        m_Disable = MakeGpiDrop(this, "DisableGpi", Model().disableGpi);
        m_HardLockLabel = new QLabel("Hard Lock:", this);
        m_HardLock = MakeGpiDrop(this, "HardLockGpi", Model().hardLockGpi);
        gpis->addWidget(m_DisableLabel);
        gpis->addWidget(m_Disable, 1);
        gpis->addWidget(m_HardLockLabel);
        gpis->addWidget(m_HardLock, 1);
        layout->addLayout(gpis);
        layout->addWidget(new QLabel("Assignment of Signal Path's in- and outputs...", this));
        m_List = new QTableWidget(0, 7, this);
        m_List->setObjectName("Assignments");
        m_List->setHorizontalHeaderLabels({" ", "Input", "Signal Path", "Output", " ", "Name", "Type"});
        m_List->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_List->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_List->verticalHeader()->hide();
        // Parented to the table, so it is deleted with it. setItemDelegate itself does not take
        // ownership.
        m_List->setItemDelegate(new CSignalPathDelegate(m_List, Model()));
        for (int col : {eeConnect_LeftCaption, eeConnect_RightCaption})
            m_List->setColumnWidth(col, 18);
        // "Input" and "Output" both as wide as the wider heading; "Signal Path" at least 63.
        QHeaderView* header = m_List->horizontalHeader();
        // Equal port columns keep the drawing symmetrical. If the headings need 40 and 62 pixels,
        // both columns become 62; if both need less than 56, both become 56.
        const int ports = std::max({56, header->sectionSizeHint(eeConnect_Input), header->sectionSizeHint(eeConnect_Output)});
        m_List->setColumnWidth(eeConnect_Input, ports);
        m_List->setColumnWidth(eeConnect_Output, ports);
        m_List->setColumnWidth(eeConnect_Path, std::max(63, header->sectionSizeHint(eeConnect_Path)));
        m_List->horizontalHeader()->setSectionResizeMode(eeConnect_Name, QHeaderView::Stretch);
        layout->addWidget(m_List, 1);
        // idClicked reports user clicks and not setChecked, so OnSetActive can select a button
        // without running SetType again. The controls are refreshed before the table because the
        // type also decides which of them may be used.
        QObject::connect(m_Types, &QButtonGroup::idClicked, this, [this](int id) {
            Model().SetType(id);
            UpdateControls();
            Refill();
            CheckSheetConflicts();
        });
        QObject::connect(m_Concealed, &QCheckBox::clicked, this, [this](bool on) { Model().SetConcealed(on); });
        QObject::connect(m_List, &QTableWidget::cellClicked, this, [this](int row, int column) { OnCellClicked(row, column); });
        QObject::connect(m_Disable, &CControl_ComponentDrop::Changed, this, [this] { Model().disableGpi = m_Disable->GetComponent(); });
        QObject::connect(m_HardLock, &CControl_ComponentDrop::Changed, this, [this] { Model().hardLockGpi = m_HardLock->GetComponent(); });
    }

    // The concealed box is set inside UpdateControls and the ports inside Refill. The two GPI
    // drops got their components in the constructor and are not reloaded here.
    void OnSetActive() override
    {
        m_Types->button(Model().type)->setChecked(true);
        UpdateControls();
        Refill();
    }
    // The GPI drops are copied once more; type, concealment, ports and links have already reached
    // the model through their own handlers.
    void Store() override
    {
        Model().disableGpi = m_Disable->GetComponent();
        Model().hardLockGpi = m_HardLock->GetComponent();
    }
    /// The port picker open over a cell, or null (tests choose in it).
    CWnd_SelectPorts* Picker() const { return m_Picker; }
    /// A click on a cell, as the list reports it.
    void OnCellClicked(int row, int column)
    {
        CMatrix& root = Document().GetMatrix();
        // Clicks outside the layer range are ignored, as are clicks on virtual layers below: their
        // rows are shown but cannot be edited.
        if (row < 0 || row >= root.GetLayerCount())
            return;
        CmLayer* layer = static_cast<CmLayer*>(root.GetLayerAt(row));
        if (!layer || layer->IsVirtual())
            return;
        const size_t j = static_cast<size_t>(row);
        if (column == eeConnect_Path)
        {
            // CycleLink moves the link of this row to its next value. The callback gives it the
            // display name of a layer's pool information, or an empty string when the layer or the
            // information is missing.
            Model().CycleLink(row, [&root](int32_t n) {
                const CmLayer* other = static_cast<CmLayer*>(root.GetLayerAt(n));
                const CMatrix_Component* info = other ? other->GetPoolInformation() : nullptr;
                return info ? info->GetDisplayName() : std::string();
            });
            Refill();
            CheckSheetConflicts();
            return;
        }
        if (column != eeConnect_Input && column != eeConnect_Output)
            return;
        const bool target = column == eeConnect_Input;
        // A virtual signal path has no port to choose, so a click toggles the side between its
        // states and no picker opens.
        if (Model().type == 1)
        {
            if (target)
                Model().ToggleVirtualTarget(row);
            else
                Model().ToggleVirtualSource(row);
            Refill();
            CheckSheetConflicts();
            return;
        }
        // The model can refuse a target on this row, in which case the click has no effect.
        // Sources have no such check.
        if (target && !Model().CanPickTarget(row))
            return;
        // Points straight at the element in the model's vector, where the picker is to put the
        // choice. Resizing that vector would make the address invalid, so it must not happen while
        // a picker can still write to it.
        int32_t* value = target ? &Model().targets[j] : &Model().sources[j];
        // At most one picker exists: the previous one goes before the next is made. On the first
        // click the pointer is null, and deleting null does nothing.
        delete m_Picker;
        m_Picker = new CWnd_SelectPorts;
        const QRect item = m_List->visualItemRect(m_List->item(row, column));
        // visualItemRect answers in viewport coordinates. The picker is created with the page as
        // parent, so the corner is mapped to the page first; otherwise it would be off by the
        // header and the table's position.
        const QRect cell(m_List->viewport()->mapTo(this, item.topLeft()), item.size());
        // The number of names being created, with a minimum of 1 so that an empty name list still
        // asks for one port.
        const int span = std::max<int>(1, static_cast<int>(Model().Names().names.size()));
        // The first flag tells sources from targets; the second is set for sources of any type
        // except tie-lines. The callback repaints the table and rechecks conflicts after a choice.
        m_Picker->Create(this, root, Signal(), layer, !target, !target && Model().type != 2, cell, value, span, [this] {
            Refill();
            CheckSheetConflicts();
        });
    }

private:
    // Concealed and Hard Lock belong to the types other than tie-line, Disable to tie-lines alone.
    // A disabled GPI drop keeps its component, so switching the type back and forth does not lose
    // it.
    void UpdateControls()
    {
        const bool tieLine = Model().type == 2;
        m_Concealed->setChecked(Model().concealed);
        m_Concealed->setEnabled(!tieLine);
        m_DisableLabel->setEnabled(tieLine);
        m_Disable->setEnabled(tieLine);
        m_HardLockLabel->setEnabled(!tieLine);
        m_HardLock->setEnabled(!tieLine);
    }
    // Rebuilds the rows from the model. sources and links are indexed by the rows of targets
    // without a check, so the three vectors must have equal length.
    void Refill()
    {
        CMatrix& root = Document().GetMatrix();
        SignalEditModel& model = Model();
        // A row without a target cannot have a link. Clearing it here, where the ports are redrawn
        // after a change, keeps stale links out of the model and out of the painted lines.
        for (size_t j = 0; j < model.targets.size(); ++j)
            if (model.targets[j] == signal_index::kNone)
                model.links[j] = -1;
        const int rows = static_cast<int>(model.targets.size());
        // Old spans go first because the row count may have changed. A span is set just for two or
        // more rows, as Qt rejects a span covering a single cell.
        m_List->clearSpans();
        m_List->setRowCount(rows);
        if (rows > 1)
            for (int col : {eeConnect_LeftCaption, eeConnect_RightCaption})
                m_List->setSpan(0, col, rows, 1);
        for (int row = 0; row < rows; ++row)
        {
            const CmLayer* layer = static_cast<CmLayer*>(root.GetLayerAt(row));
            const CMatrix_Component* info = layer ? layer->GetPoolInformation() : nullptr;
            const auto number = [](int32_t n) { return n >= 0 ? QString::number(n + 1) : QString(); };
            // The order matches EConnectColumn. The delegate draws the port cells from the model
            // and not from these texts; the caption text sits in row 0, the cell that spans the
            // column.
            const QString cells[] = {row == 0 ? "Router Outputs" : "", number(model.targets[static_cast<size_t>(row)]), "",
                                     number(model.sources[static_cast<size_t>(row)]), row == 0 ? "Router Inputs" : "",
                                     layer ? Q(layer->GetName()) : QString("NoName"), info ? Q(info->GetDisplayName()) : ""};
            for (int col = 0; col < 7; ++col)
            {
                auto* item = new QTableWidgetItem(cells[col]);
                // Grey marks virtual layers. It shows in the columns with standard painting, since
                // the delegate picks its own colours for the others.
                if (layer && layer->IsVirtual())
                    item->setForeground(QColor(128, 128, 128));
                // The table takes ownership and deletes the item that was in the cell before, so
                // repeated refills do not pile up items.
                m_List->setItem(row, col, item);
            }
        }
        m_List->viewport()->update();
    }

    QButtonGroup* m_Types;
    QCheckBox* m_Concealed;
    QLabel* m_DisableLabel;
    CControl_ComponentDrop* m_Disable;
    QLabel* m_HardLockLabel;
    CControl_ComponentDrop* m_HardLock;
    QTableWidget* m_List;
    // Null until the first port cell is clicked.
    CWnd_SelectPorts* m_Picker = nullptr;
};

// --- Attributes -------------------------------------------------------------------------------

class CPropertyPage_SignalAttributes final : public CPropertyPage_Signal
{
public:
    // The table below pairs each box with the address of its bool in the model, so loading and
    // storing become plain loops. The pointers stay valid as long as the model object does, which
    // must therefore outlive the page.
    explicit CPropertyPage_SignalAttributes(const SPageContext& c)
        : CPropertyPage_Signal(c.model, c.document, c.signal, c.sheet, "Attributes")
    {
        auto* layout = new QVBoxLayout(this);
        auto* connection = new QGroupBox("Connection Relevant Settings:", this);
        auto* special = new QGroupBox("Special Settings:", this);
        auto* top = new QVBoxLayout(connection);
        auto* bottom = new QVBoxLayout(special);
        SSignalAttributes& a = Model().attributes;
        const struct
        {
            const char* text;
            bool* value;
            QVBoxLayout* group;
            int indent;
        } boxes[] = {
            {"No loopback", &a.noLoopback, top, 0},
            {"Is \"Blind\" Signal Source", &a.blindSource, top, 0},
            {"Is \"Cardinal\" Source", &a.cardinalSource, top, 0},
            {"\"Talk Back\" Source", &a.talkBack, top, 0},
            {"4-Wire *", &a.fourWire, bottom, 0},
            {"Target can only be switched to source when connected to a Blind Source", &a.switchOnlyViaBlind, bottom, 0},
            {"...or if source is currently unused **", &a.orIfSourceFree, bottom, 20},
            {"Connecting the already connected source again returns to Blind Source", &a.reconnectToBlind, bottom, 0},
            {"Invert \"Switch behavior\" on Source", &a.invertSource, bottom, 0},
            {"Invert \"Switch behavior\" on Target", &a.invertTarget, bottom, 0},
        };
        for (const auto& box : boxes)
        {
            auto* check = new QCheckBox(box.text, this);
            check->setObjectName(box.text);
            if (box.indent)
                check->setContentsMargins(box.indent, 0, 0, 0);
            box.group->addWidget(check);
            m_Boxes.push_back({check, box.value});
        }
        bottom->addWidget(new QLabel("*) 4-Wire pseudo rule required\n**) Only on 1:1 layers", special));
        layout->addWidget(connection);
        layout->addWidget(special);
        layout->addWidget(new QLabel("Conflicts:", this));
        layout->addWidget(AddConflictList());
        // "...or if source is currently unused" is only offered below its rule, and keeps its value.
        QObject::connect(m_Boxes[5].first, &QCheckBox::toggled, m_Boxes[6].first, &QWidget::setEnabled);
    }
    // The dependent box is also set by hand, because toggled is not sent when setChecked leaves a
    // box as it was. A rule that starts and stays unticked would otherwise leave its exception
    // enabled.
    void OnSetActive() override
    {
        for (auto& [box, value] : m_Boxes)
            box->setChecked(*value);
        m_Boxes[6].first->setEnabled(m_Boxes[5].first->isChecked());
    }
    // A disabled exception box is stored too, so its tick survives while the rule above it is off.
    void Store() override
    {
        for (auto& [box, value] : m_Boxes)
            *value = box->isChecked();
    }

private:
    // Checkbox and model field, in the order of the table in the constructor.
    std::vector<std::pair<QCheckBox*, bool*>> m_Boxes;
};

// --- Labels -----------------------------------------------------------------------------------

/// Default names of the label columns.
std::string DefaultLabelTypeName(int32_t n)
{
    // An empty result means the column has no default name; ColumnName then shows "- -".
    switch (n)
    {
    case 0: return "Identifier";
    case 1: return "Primary";
    case 2: return "Secondary";
    case 3: return "Mixer";
    case 5: return "Protocol";
    case 8: return "Extern";
    default: return {};
    }
}

// Label texts, usage names and the three drop-downs write to the model as soon as they change, so
// there is no Store. Row 0 is shown but locked throughout: its cells lack the editable flag, its
// drop-downs are disabled and OnItemChanged ignores it.
class CPropertyPage_SignalLabels final : public CPropertyPage_Signal
{
public:
    // The position in both arrays is the match value kept in the model, so they must stay equally
    // long and in the same order.
    static constexpr const char* kMatchShort[] = {"", "==", "!=", "0=", "!0"};
    static constexpr const char* kMatchLong[] = {"None", "Equals", "Not Equal", "Empty or Equal", "Not Empty"};

    explicit CPropertyPage_SignalLabels(const SPageContext& c)
        : CPropertyPage_Signal(c.model, c.document, c.signal, c.sheet, "Labels")
    {
        auto* layout = new QVBoxLayout(this);
        m_List = new QTableWidget(0, 6, this);
        m_List->setObjectName("Labels");
        m_List->setHorizontalHeaderLabels({"", "Usage", "Label", "Overlay with", "Reflect from", "Match"});
        m_List->verticalHeader()->hide();
        m_List->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
        m_List->setColumnWidth(0, 32);
        layout->addWidget(m_List);
        m_Status = new QLabel(this);
        layout->addWidget(m_Status);
        // Reports edits of the plain cells. The drop-downs are cell widgets with connections of
        // their own, made while the rows are filled.
        QObject::connect(m_List, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { OnItemChanged(item); });
    }

    // Rebuilds the table with one row per label text. overlayWith, reflectFrom and match are
    // indexed without a check and must be at least as long as labelTexts; labelTypeNames may be
    // shorter, and missing names count as empty.
    void OnSetActive() override
    {
        // Keeps changes made while filling from being taken for edits and written back to the
        // model.
        const QSignalBlocker block(m_List);
        SignalEditModel& model = Model();
        const int rows = static_cast<int>(model.labelTexts.size());
        m_List->setRowCount(rows);
        for (int n = 0; n < rows; ++n)
        {
            const size_t row = static_cast<size_t>(n);
            auto* number = new QTableWidgetItem(QString::asprintf("%02d", n));
            number->setFlags(Qt::ItemIsEnabled);
            m_List->setItem(n, 0, number);
            const std::string user = row < model.labelTypeNames.size() ? model.labelTypeNames[row] : std::string();
            // Grey text marks a default name, so it can be told from one the user has entered.
            auto* usage = new QTableWidgetItem(Q(user.empty() ? ColumnName(n) : user));
            if (user.empty())
                usage->setForeground(QColor(128, 128, 128));
            auto* label = new QTableWidgetItem(Q(model.labelTexts[row]));
            if (n == 0)
            {
                usage->setFlags(Qt::ItemIsEnabled);
                label->setFlags(Qt::ItemIsEnabled);
            }
            m_List->setItem(n, 1, usage);
            m_List->setItem(n, 2, label);
            AddChoice(n, 3, model.overlayWith[row]);
            AddChoice(n, 4, model.reflectFrom[row]);
            auto* matchBox = new QComboBox(m_List);
            for (int mode = 0; mode < 5; ++mode)
                matchBox->addItem(QString("%1\t%2").arg(kMatchShort[mode], kMatchLong[mode]), mode);
            // A value out of range is shown as the nearest mode: 7 as 4, -1 as 0. This happens
            // before the connect below, so showing it does not change the stored value; a later
            // choice by the user does.
            matchBox->setCurrentIndex(std::clamp(model.match[row], 0, 4));
            matchBox->setEnabled(n != 0);
            // The row is captured by value, since the loop has ended by the time the box changes.
            // The entry's index is the mode itself.
            QObject::connect(matchBox, &QComboBox::currentIndexChanged, this, [this, row](int mode) { Model().match[row] = mode; });
            m_List->setCellWidget(n, 5, matchBox);
        }
        m_Status->setText(Signal() ? "" : QString());
    }

private:
    // The user's name wins, then the default, then "- -". Column 4 without a user name has no
    // default and so gets "- -".
    std::string ColumnName(int32_t n)
    {
        const size_t row = static_cast<size_t>(n);
        const std::string user = row < Model().labelTypeNames.size() ? Model().labelTypeNames[row] : std::string();
        if (!user.empty())
            return user;
        const std::string fallback = DefaultLabelTypeName(n);
        return fallback.empty() ? "- -" : fallback;
    }
    /// A drop-down of "None" and every label column; the choice goes into the table of `column`.
    void AddChoice(int n, int column, int32_t value)
    {
        // setCellWidget hands the box to the table, which deletes the one it replaces. The
        // connection ends with the box.
        auto* box = new QComboBox(m_List);
        box->addItem("\tNone", -1);
        for (int32_t m = 0; m < CMatrix::GetLabelTypeCount(); ++m)
            box->addItem(QString::asprintf("%02d\t", m) + Q(ColumnName(m)), m);
        // findData gives -1 for a value not in the list, and max turns that into entry 0, "None".
        // Selecting before connecting keeps this fallback on screen without writing it to the
        // model.
        box->setCurrentIndex(std::max(0, box->findData(value)));
        box->setEnabled(n != 0);
        // Points to the model's vector object and not to an element, so the handler still works if
        // the vector has been resized, provided the row still exists.
        std::vector<int32_t>* table = column == 3 ? &Model().overlayWith : &Model().reflectFrom;
        const size_t row = static_cast<size_t>(n);
        QObject::connect(box, &QComboBox::currentIndexChanged, this,
                         [box, table, row](int) { (*table)[row] = box->currentData().toInt(); });
        m_List->setCellWidget(n, column, box);
    }
    // The row decides the limit as well: usage names are cut to 16 characters, and the label in
    // row 3 to 4 characters while other labels are kept whole. The size checks drop edits for rows
    // the model does not have.
    void OnItemChanged(QTableWidgetItem* item)
    {
        const size_t row = static_cast<size_t>(item->row());
        if (row == 0)
            return;
        if (item->column() == 1 && row < Model().labelTypeNames.size())
            Model().labelTypeNames[row] = S(item->text().left(16));
        else if (item->column() == 2 && row < Model().labelTexts.size())
            Model().labelTexts[row] = S(row == 3 ? item->text().left(4) : item->text());
    }

    QTableWidget* m_List;
    QLabel* m_Status;
};

// --- Tally ------------------------------------------------------------------------------------

std::string DefaultTallyTypeName(int32_t n)
{
    // An empty result has the table show "- -". Names 16 and 17 start the second half of the 32
    // rows.
    switch (n)
    {
    case 0: return "Red";
    case 1: return "Green";
    case 2: return "Yellow";
    case 3: return "Blue";
    case 16: return "Silence";
    case 17: return "Non Silence";
    default: return {};
    }
}

// Shows 32 tally types, one per bit of the model's masks: row 5 belongs to 1u << 5, which is 32.
// Clicks and name edits change the model at once, so there is no Store.
class CPropertyPage_SignalTally final : public CPropertyPage_Signal
{
public:
    explicit CPropertyPage_SignalTally(const SPageContext& c)
        : CPropertyPage_Signal(c.model, c.document, c.signal, c.sheet, "Tally")
    {
        auto* layout = new QVBoxLayout(this);
        m_List = new QTableWidget(32, 7, this);
        m_List->setObjectName("Tally");
        m_List->setHorizontalHeaderLabels({"", "Usage", "S", "Tally Source GPI", "Through", "Tally Target GPI", "E"});
        m_List->verticalHeader()->hide();
        m_List->setColumnWidth(0, 32);
        for (int col : {2, 6})
            m_List->setColumnWidth(col, 24);
        m_List->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
        m_List->horizontalHeader()->setSectionResizeMode(5, QHeaderView::Stretch);
        layout->addWidget(m_List);
        layout->addWidget(new QLabel("** Click on the Arrows to change state", this));
        // Mouse presses in a table arrive at its viewport and not at the table widget, so the
        // filter has to sit there.
        m_List->viewport()->installEventFilter(this);
        // Usage names are the one editable column; they are cut to 16 characters. An emptied name
        // brings the default back at the next Fill.
        QObject::connect(m_List, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
            if (item->column() == 1 && item->row() < 32)
                Model().tally.typeNames[static_cast<size_t>(item->row())] = S(item->text().left(16));
        });
    }
    void OnSetActive() override { Fill(); }

protected:
    // Returning true consumes the press, so a click on a mark or arrow changes the state without
    // also selecting the cell. Presses in other columns go on to the table, which lets the usage
    // names be edited.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_List->viewport() || event->type() != QEvent::MouseButtonPress)
            return false;
        const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
        const QModelIndex index = m_List->indexAt(p);
        if (!index.isValid())
            return false;
        SSignalTallyValues& tally = Model().tally;
        // An unsigned 1 is shifted because row 31 needs the top bit, which a signed int could not
        // hold as a positive value.
        const uint32_t bit = 1u << index.row();
        if (index.column() == 2)
            tally.statics ^= bit;
        else if (index.column() == 6)
            tally.enable ^= bit;
        else if (index.column() == 4)
        {
            const QRect cell = m_List->visualRect(index);
            // Passes the signed distance from the middle of the cell, so the model can tell the
            // left half from the right. A cell starting at 200 and 60 wide has its middle at 230;
            // a click at 215 gives -15. Both values are in viewport coordinates.
            tally.ClickThrough(index.row(), p.x() - (cell.left() + cell.width() / 2));
        }
        else
            return false;
        Fill();
        return true;
    }

private:
    void Fill()
    {
        // Fill replaces the items, and a change reported meanwhile would be stored as a user's
        // name.
        const QSignalBlocker block(m_List);
        const SSignalTallyValues& tally = Model().tally;
        for (int n = 0; n < 32; ++n)
        {
            const uint32_t bit = 1u << n;
            const std::string user = Model().tally.typeNames[static_cast<size_t>(n)];
            const std::string fallback = DefaultTallyTypeName(n);
            auto* usage = new QTableWidgetItem(Q(user.empty() ? (fallback.empty() ? "- -" : fallback) : user));
            if (user.empty())
                usage->setForeground(QColor(128, 128, 128));
            const char* arrows[] = {"", "\u2190", "\u2192", "\u2194"};
            // The two direction bits form an index: left adds 1 and right adds 2, so both together
            // give 3, the double arrow, and neither gives 0, an empty cell.
            const int arrow = ((tally.right & bit) ? 2 : 0) + ((tally.left & bit) ? 1 : 0);
            const QString cells[] = {QString::asprintf("%02d", n), "", (tally.statics & bit) ? "\u25CF" : "\u25CB", "",
                                     QString::fromUtf8(arrows[arrow]), "", (tally.enable & bit) ? "\u25CF" : "\u25CB"};
            for (int col = 0; col < 7; ++col)
            {
                // The usage item keeps the default flags and so stays editable. The others are
                // enabled without being selectable or editable, as they react to clicks through
                // the event filter.
                auto* item = col == 1 ? usage : new QTableWidgetItem(cells[col]);
                if (col != 1)
                {
                    item->setFlags(Qt::ItemIsEnabled);
                    item->setTextAlignment(Qt::AlignCenter);
                }
                m_List->setItem(n, col, item);
            }
        }
    }

    QTableWidget* m_List;
};

// --- Tags / Cost / Pool -----------------------------------------------------------------------

class CPropertyPage_SignalPool final : public CPropertyPage_Signal
{
public:
    // The tag trees write to the model as they are ticked, while costs, pool and GPIs wait for
    // Store. The trees appear in both modes of the page; the rest is enabled when the model is not
    // limited to tags.
    explicit CPropertyPage_SignalPool(const SPageContext& c)
        : CPropertyPage_Signal(c.model, c.document, c.signal, c.sheet, "Tags / Cost / Pool")
    {
        auto* layout = new QGridLayout(this);
        layout->addWidget(new QLabel("The input accepts the following tags:", this), 0, 0);
        layout->addWidget(new QLabel("The output(s) emits the following tags:", this), 0, 1);
        m_Accepted = MakeTree("AcceptedTags");
        m_Tabs = new QTabBar(this);
        m_Tabs->setObjectName("Layers");
        m_Emitted = MakeTree("EmittedTags");
        layout->addWidget(m_Accepted, 1, 0, 2, 1);
        layout->addWidget(m_Tabs, 1, 1);
        layout->addWidget(m_Emitted, 2, 1);
        auto* costs = new QHBoxLayout;
        m_Costs = new QButtonGroup(this);
        const char* costTexts[] = {"Routing Cost:    Normal ", "", "", "", "Max"};
        for (int i = 0; i < 5; ++i)
        {
            auto* radio = new QRadioButton(costTexts[i], this);
            radio->setObjectName(QString("Cost%1").arg(1 + 2 * i));
            // The five buttons have the ids 1, 3, 5, 7 and 9, which are the cost values
            // themselves: the third button has i = 2 and gets 1 + 2 * 2 = 5.
            m_Costs->addButton(radio, 1 + 2 * i);
            costs->addWidget(radio);
        }
        layout->addLayout(costs, 3, 0, 1, 2);
        m_Never = new QCheckBox("Never automatically instrument pool signals into this source", this);
        m_Bypass = new QCheckBox("Always bypass any instrumented pool signals on source for this target", this);
        layout->addWidget(m_Never, 4, 0, 1, 2);
        layout->addWidget(m_Bypass, 5, 0, 1, 2);
        auto* poolRow = new QHBoxLayout;
        m_PoolLabel = new QLabel("Pool:", this);
        m_Pool = new QComboBox(this);
        m_Pool->setObjectName("Pool");
        // Both GPI drops start empty and are filled from the model in OnSetActive.
        m_Disable = MakeGpiDrop(this, "PoolDisableGpi", nullptr);
        m_Fail = MakeGpiDrop(this, "PoolFailGpi", nullptr);
        m_Manage = new QPushButton("Manage", this);
        m_Manage->setObjectName("ManagePools");
        poolRow->addWidget(m_PoolLabel);
        poolRow->addWidget(m_Pool, 1);
        poolRow->addWidget(m_Manage);
        poolRow->addWidget(new QLabel("Disable:", this));
        poolRow->addWidget(m_Disable, 1);
        poolRow->addWidget(new QLabel("Fail:", this));
        poolRow->addWidget(m_Fail, 1);
        layout->addLayout(poolRow, 6, 0, 1, 2);
        // Emitted tags are kept per layer, so another tab means another list of ticks.
        QObject::connect(m_Tabs, &QTabBar::currentChanged, this, [this](int) { FillTrees(); });
        QObject::connect(m_Pool, &QComboBox::currentIndexChanged, this, [this](int) {
            // Entry 0 stands for no pool, and without a pool there is nothing for the two GPIs to
            // act on.
            const bool chosen = m_Pool->currentIndex() > 0;
            m_Disable->setEnabled(chosen && !Model().pool.tagsOnly);
            m_Fail->setEnabled(chosen && !Model().pool.tagsOnly);
        });
        QObject::connect(m_Manage, &QPushButton::clicked, this, [this] { OnManagePools(); });
        // Both trees share one handler; the captured tree tells it which tag list to change.
        for (QTreeWidget* tree : {m_Accepted, m_Emitted})
            QObject::connect(tree, &QTreeWidget::itemChanged, this,
                             [this, tree](QTreeWidgetItem* item, int) { OnItemChanged(tree, item); });
    }

    // FillPools blocks the combo's signal, so the handler that enables the GPI drops does not run
    // and their state is set here. FillTabs has to precede FillTrees, because the current tab
    // decides which emitted tags are ticked.
    void OnSetActive() override
    {
        SSignalPoolValues& pool = Model().pool;
        FillPools(pool.pool);
        // button returns null for a cost without a button, such as 4; the lowest cost is then
        // selected. The model keeps its value until Store.
        if (QAbstractButton* cost = m_Costs->button(pool.cost))
            cost->setChecked(true);
        else
            m_Costs->button(1)->setChecked(true);
        m_Never->setChecked(pool.neverInstrument);
        m_Bypass->setChecked(pool.alwaysBypass);
        m_Disable->SetComponent(pool.disableGpi, 0);
        m_Fail->SetComponent(pool.failGpi, 0);
        const bool full = !pool.tagsOnly;
        for (QAbstractButton* button : m_Costs->buttons())
            button->setEnabled(full);
        for (QWidget* widget : std::initializer_list<QWidget*>{m_Never, m_Bypass, m_PoolLabel, m_Pool, m_Manage})
            widget->setEnabled(full);
        m_Disable->setEnabled(full && pool.pool);
        m_Fail->setEnabled(full && pool.pool);
        // Used without a sheet, the page cannot rely on a Connections tab to provide ports, so the
        // checks for inputs and outputs are dropped.
        const bool alone = m_Sheet == nullptr;
        m_Accepted->setEnabled(alone || Model().HasInputs());
        m_Bypass->setEnabled(full && (alone || Model().HasInputs()));
        m_Never->setEnabled(full && (alone || Model().HasOutputs()));
        FillTabs();
        FillTrees();
    }
    // In tags-only mode the controls are disabled and the model's other pool values must stay as
    // they are, so nothing is written. Tags need no storing here, since OnItemChanged has already
    // put them into the model.
    void Store() override
    {
        SSignalPoolValues& pool = Model().pool;
        if (pool.tagsOnly)
            return;
        // checkedId is -1 when no button is selected; the cost then falls back to 1.
        pool.cost = m_Costs->checkedId() > 0 ? m_Costs->checkedId() : 1;
        pool.neverInstrument = m_Never->isChecked();
        pool.alwaysBypass = m_Bypass->isChecked();
        pool.pool = static_cast<CMatrix_Component*>(m_Pool->currentData().value<void*>());
        pool.disableGpi = m_Disable->GetComponent();
        pool.failGpi = m_Fail->GetComponent();
    }

private:
    /// "<Not a pool member>", then the configuration's pools by name; `chosen` selected when
    /// it is still one of them, else the first entry.
    void FillPools(const CMatrix_Component* chosen)
    {
        // A refill is not a choice by the user, so the index handler stays silent. Callers set the
        // enabled state of the GPI drops themselves.
        const QSignalBlocker block(m_Pool);
        m_Pool->clear();
        m_Pool->addItem("<Not a pool member>");
        std::vector<CMatrix_SignalPool*> pools;
        // Null entries are left out before sorting, because the comparison reads the name of both
        // pools.
        for (CMatrix_SignalPool* p : Document().GetMatrix().GetSignalPools())
            if (p)
                pools.push_back(p);
        std::sort(pools.begin(), pools.end(),
                  [](const CMatrix_SignalPool* a, const CMatrix_SignalPool* b) { return a->GetName() < b->GetName(); });
        for (CMatrix_SignalPool* p : pools)
        {
            // The cast to CMatrix_Component* before void* matters: the pointer is read back as
            // that type, and a void* made from the derived class could hold a different address if
            // the base does not come first.
            m_Pool->addItem(Q(p->GetName()), QVariant::fromValue(static_cast<void*>(static_cast<CMatrix_Component*>(p))));
            if (p == chosen)
                m_Pool->setCurrentIndex(m_Pool->count() - 1);
        }
    }
    /// "Manage": the pool manager with the chosen pool preselected, then the pools again (a
    /// pool removed there is no longer chosen).
    void OnManagePools()
    {
        // After the dialog this pointer may refer to a pool that no longer exists. It stays usable
        // because FillPools compares the address and does not follow it.
        auto* chosen = static_cast<CMatrix_Component*>(m_Pool->currentData().value<void*>());
        CDialog_ManageSignalPool dialog(&Document(), this);
        // The selection is set before OnInitDialog runs, so that the dialog can use it while it
        // sets itself up. The cast happens while the pool still exists; with no pool chosen it
        // yields null.
        dialog.m_Selected = dynamic_cast<CMatrix_SignalPool*>(chosen);
        dialog.OnInitDialog();
        RunSheetDialog(dialog);
        FillPools(chosen);
        // Read back from the combo: if the chosen pool was removed, the first entry is current and
        // the model's pool becomes null.
        Model().pool.pool = static_cast<CMatrix_Component*>(m_Pool->currentData().value<void*>());
        m_Disable->setEnabled(Model().pool.pool != nullptr);
        m_Fail->setEnabled(Model().pool.pool != nullptr);
    }
    QTreeWidget* MakeTree(const char* name)
    {
        auto* tree = new QTreeWidget(this);
        tree->setObjectName(name);
        tree->setHeaderHidden(true);
        return tree;
    }
    // Makes one tab for each layer that has a source. The tab data holds the layer index, which
    // can differ from the tab's position: with sources on layers 0 and 3, tab 1 carries 3.
    void FillTabs()
    {
        // Removing and adding tabs changes the current one repeatedly, and each change would fill
        // the trees. Callers do that once when the tabs are complete.
        const QSignalBlocker block(m_Tabs);
        // Remembers the layer and not the tab position, so the same layer stays selected when tabs
        // before it appear or vanish. If the layer has lost its source, the selection Qt makes by
        // itself remains.
        const int current = m_Tabs->currentIndex() >= 0 ? m_Tabs->tabData(m_Tabs->currentIndex()).toInt() : -1;
        while (m_Tabs->count())
            m_Tabs->removeTab(0);
        CMatrix& root = Document().GetMatrix();
        for (size_t j = 0; j < Model().sources.size(); ++j)
            if (Model().sources[j] != signal_index::kNone)
                if (const CmLayer* layer = static_cast<CmLayer*>(root.GetLayerAt(static_cast<int>(j))))
                {
                    const int tab = m_Tabs->addTab(Q(layer->GetName()));
                    m_Tabs->setTabData(tab, static_cast<int>(j));
                    if (static_cast<int>(j) == current)
                        m_Tabs->setCurrentIndex(tab);
                }
    }
    // Null when there is no tab, which means no layer has a source. FillTrees and OnItemChanged
    // both test for it.
    std::vector<CMatrix_Component*>* EmittedList()
    {
        if (m_Tabs->currentIndex() < 0)
            return nullptr;
        return &Model().pool.emittedTags[m_Tabs->tabData(m_Tabs->currentIndex()).toInt()];
    }
    // Builds the same groups and entries in both trees and differs just in which list supplies the
    // ticks. A null list leaves the entries of the emitted tree unticked and the tree disabled.
    void FillTrees()
    {
        std::vector<CMatrix_Component*>* emitted = EmittedList();
        m_Emitted->setEnabled(emitted != nullptr && (m_Sheet == nullptr || Model().HasOutputs()));
        const struct
        {
            QTreeWidget* tree;
            const std::vector<CMatrix_Component*>* checked;
        } trees[] = {{m_Accepted, &Model().pool.acceptedTags}, {m_Emitted, emitted}};
        for (const auto& t : trees)
        {
            // Setting check states would otherwise call OnItemChanged and change the very list
            // being displayed.
            const QSignalBlocker block(t.tree);
            t.tree->clear();
            for (CMatrix_PoolTagGroup* group : Document().GetMatrix().GetPoolTagGroupList())
            {
                if (!group)
                    continue;
                auto* parent = new QTreeWidgetItem(t.tree, {Q(group->GetDisplayName())});
                parent->setFlags(parent->flags() | Qt::ItemIsUserCheckable);
                bool any = false;
                for (int i = 0; i < group->GetEntries().GetCount(); ++i)
                {
                    CMatrix_Component* entry = group->GetEntries().GetAt(i);
                    if (!entry)
                        continue;
                    auto* child = new QTreeWidgetItem(parent, {Q(entry->GetDisplayName())});
                    // Entries carry their component and group rows carry no data. OnItemChanged
                    // uses this difference to tell them apart.
                    child->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(entry)));
                    const bool on = t.checked && std::find(t.checked->begin(), t.checked->end(), entry) != t.checked->end();
                    child->setFlags(child->flags() | Qt::ItemIsUserCheckable);
                    child->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
                    any |= on;
                }
                // A group is ticked as soon as one of its entries is: with one of three entries
                // on, the group shows a tick.
                parent->setCheckState(0, any ? Qt::Checked : Qt::Unchecked);
                parent->sortChildren(0, Qt::AscendingOrder);
                parent->setExpanded(true);
            }
        }
    }
    // Ticking an entry adds its tag and ticks the group; unticking it leaves the group's box
    // alone. Unticking a group removes the tags of its entries, while ticking a group changes no
    // tags, since a group itself is not stored.
    void OnItemChanged(QTreeWidget* tree, QTreeWidgetItem* item)
    {
        std::vector<CMatrix_Component*>* list = tree == m_Accepted ? &Model().pool.acceptedTags : EmittedList();
        if (!list)
            return;
        // The check states set below would call this handler again. Because it stays silent, the
        // loop has to update the tag list itself for each child.
        const QSignalBlocker block(tree);
        const bool on = item->checkState(0) == Qt::Checked;
        if (auto* entry = static_cast<CMatrix_Component*>(item->data(0, Qt::UserRole).value<void*>()))
        {
            SSignalPoolValues::SetTag(*list, entry, on);
            if (on && item->parent())
                item->parent()->setCheckState(0, Qt::Checked);
            return;
        }
        if (!on)
            for (int i = 0; i < item->childCount(); ++i)
            {
                QTreeWidgetItem* child = item->child(i);
                child->setCheckState(0, Qt::Unchecked);
                SSignalPoolValues::SetTag(*list, static_cast<CMatrix_Component*>(child->data(0, Qt::UserRole).value<void*>()),
                                          false);
            }
    }

    QTreeWidget* m_Accepted;
    QTabBar* m_Tabs;
    QTreeWidget* m_Emitted;
    QButtonGroup* m_Costs;
    QCheckBox* m_Never;
    QCheckBox* m_Bypass;
    QLabel* m_PoolLabel;
    QComboBox* m_Pool;
    QPushButton* m_Manage;
    CControl_ComponentDrop* m_Disable;
    CControl_ComponentDrop* m_Fail;
};

// --- Key pictures -----------------------------------------------------------------------------

/// One half of an image page: the editor of one picture and its controls.
struct SPictureHalf
{
    // Has no default and is set in the page's constructor before the half is used. The widgets
    // belong to their Qt parents, so the struct owns nothing.
    ESignalPicture which;
    CControl_EditBitmap* editor = nullptr;
    QButtonGroup* modes = nullptr;
    QLineEdit* first = nullptr;
    QLineEdit* second = nullptr;
    QCheckBox* show = nullptr;
    QPushButton* clear = nullptr;
};

// Edits happen in the editors' own bitmap models. Pictures are taken from the sheet's model on the
// first activation and go back in Store. Index 0 is the output half and index 1 the input half
// throughout.
class CPropertyPage_SignalBitmaps final : public CPropertyPage_Signal
{
public:
    CPropertyPage_SignalBitmaps(const SPageContext& c, bool large)
        : CPropertyPage_Signal(c.model, c.document, c.signal, c.sheet, large ? "64x32 Images" : "36x24 Images"), m_Large(large)
    {
        m_Halves[0].which = large ? eeSignalPicture_64x32Outputs : eeSignalPicture_36x24Outputs;
        m_Halves[1].which = large ? eeSignalPicture_64x32Inputs : eeSignalPicture_36x24Inputs;
        auto* layout = new QHBoxLayout(this);
        const char* titles[] = {"Image for Signal Path's outputs...", "Image for Signal Paths's inputs..."};
        for (int h = 0; h < 2; ++h)
        {
            // BuildHalf fills in the widget pointers, so it has to run for both halves before the
            // copy buttons are put to use. The buttons are laid out after the first half to sit
            // between the two.
            layout->addWidget(BuildHalf(m_Halves[h], titles[h], h == 0 ? "Outputs" : "Inputs"));
            if (h == 0)
            {
                auto* copies = new QVBoxLayout;
                m_ToInputs = new QPushButton("\u25B6", this);
                m_ToInputs->setObjectName("CopyToInputs");
                m_ToOutputs = new QPushButton("\u25C0", this);
                m_ToOutputs->setObjectName("CopyToOutputs");
                for (QPushButton* copy : {m_ToInputs, m_ToOutputs})
                    copy->setFixedWidth(40);
                copies->addStretch();
                copies->addWidget(m_ToInputs);
                copies->addWidget(m_ToOutputs);
                copies->addStretch();
                layout->addLayout(copies);
            }
        }
        QObject::connect(m_ToInputs, &QPushButton::clicked, this, [this] { CopyHalf(m_Halves[0], m_Halves[1]); });
        QObject::connect(m_ToOutputs, &QPushButton::clicked, this, [this] { CopyHalf(m_Halves[1], m_Halves[0]); });
    }

    // Enables the halves according to the ports chosen elsewhere in the sheet, so it has to run
    // again when the page is shown again. The Show box further requires that several new signals
    // are being created, as a number would not tell a single one apart.
    void OnSetActive() override
    {
        const bool several = Model().Names().names.size() > 1 && !Signal();
        const bool enabled[2] = {Model().HasOutputs(), Model().HasInputs()};
        for (int h = 0; h < 2; ++h)
        {
            SPictureHalf& half = m_Halves[h];
            // Loaded once: on later activations the editors hold work that has not been stored,
            // and another copy from the model would discard it.
            if (!m_Loaded)
                half.editor->Model().CopyFrom(Model().Picture(half.which));
            half.show->setEnabled(enabled[h] && several);
            for (QWidget* w : std::initializer_list<QWidget*>{half.editor, half.clear, half.first, half.second})
                w->setEnabled(enabled[h]);
            for (QAbstractButton* b : half.modes->buttons())
                b->setEnabled(enabled[h]);
            // The loop above has enabled all mode buttons; Number is then taken back unless a
            // number can be shown.
            half.modes->button(3)->setEnabled(enabled[h] && half.show->isEnabled());
            // A small picture that is still blank borrows the label texts of the large page.
            // UpdateTexts has to follow, because it is what draws the texts into the picture.
            if (!m_Large && enabled[h] && half.editor->Model().IsBlank())
                TakeTextsOfLargePage(h);
            UpdateTexts(half);
        }
        m_Loaded = true;
        m_ToInputs->setEnabled(enabled[0] && enabled[1]);
        m_ToOutputs->setEnabled(enabled[0] && enabled[1]);
    }
    // A page that has not been shown has editors without the model's pictures. Storing them would
    // replace the existing pictures, so the page leaves the model alone.
    void Store() override
    {
        if (!m_Loaded)
            return;
        for (SPictureHalf& half : m_Halves)
            Model().Picture(half.which).CopyFrom(half.editor->Model());
    }
    // Lets the small page read the line edits of the large one in TakeTextsOfLargePage.
    SPictureHalf& Half(int h) { return m_Halves[h]; }

private:
    // The mode ids 0 to 3 are passed on to SetMode unchanged, and their radio buttons sit in grid
    // rows 1 to 4, next to the fields they concern.
    QWidget* BuildHalf(SPictureHalf& half, const char* title, const QString& name)
    {
        auto* box = new QGroupBox(title, this);
        box->setObjectName(name);
        auto* layout = new QGridLayout(box);
        half.editor = new CControl_EditBitmap;
        half.editor->Create(box, 0, 0, m_Large);
        half.editor->setObjectName(name + "Editor");
        // Create has given the editor its size; fixing it keeps the layout from stretching the
        // pixel grid.
        half.editor->setFixedSize(half.editor->size());
        layout->addWidget(half.editor, 0, 0, 1, 3);
        half.modes = new QButtonGroup(box);
        const char* modeTexts[] = {"Image", "Text line 1", "Text line 2", "Number"};
        for (int m = 0; m < 4; ++m)
        {
            auto* radio = new QRadioButton(modeTexts[m], box);
            half.modes->addButton(radio, m);
            layout->addWidget(radio, 1 + m, 0);
        }
        half.modes->button(0)->setChecked(true);
        half.first = new QLineEdit(box);
        half.first->setObjectName(name + "Line1");
        half.second = new QLineEdit(box);
        half.second->setObjectName(name + "Line2");
        layout->addWidget(half.first, 2, 1, 1, 2);
        layout->addWidget(half.second, 3, 1, 1, 2);
        half.show = new QCheckBox("Show", box);
        half.show->setObjectName(name + "Show");
        half.show->setEnabled(false);
        layout->addWidget(half.show, 4, 1);
        half.clear = new QPushButton("Clear", box);
        half.clear->setObjectName(name + "Clear");
        layout->addWidget(half.clear, 4, 2);
        // The handlers keep this pointer, which is good for the page's lifetime because the halves
        // are array members of the page. The reference parameter is not captured itself.
        SPictureHalf* h = &half;
        QObject::connect(half.modes, &QButtonGroup::idClicked, this, [h](int mode) { h->editor->SetMode(mode); });
        // textEdited is sent for typing and not for setText. CopyHalf and TakeTextsOfLargePage can
        // therefore fill the fields without switching the mode.
        QObject::connect(half.first, &QLineEdit::textEdited, this, [this, h] { OnTextEdited(*h, 1); });
        QObject::connect(half.second, &QLineEdit::textEdited, this, [this, h] { OnTextEdited(*h, 2); });
        // toggled also fires when code changes the box, so the tick set in UpdateTexts comes
        // through here and switches to the Number mode. OnTextEdited allows for that by choosing
        // its mode afterwards.
        QObject::connect(half.show, &QCheckBox::toggled, this, [h](bool on) {
            h->editor->Model().SetNumberShown(on);
            if (on)
            {
                h->modes->button(3)->setChecked(true);
                h->editor->Model().SetNumber(99, true);
                h->editor->SetMode(3);
            }
            h->editor->Redraw();
        });
        QObject::connect(half.clear, &QPushButton::clicked, this, [h] { h->editor->Clear(); });
        return box;
    }
    // The order matters: UpdateTexts may tick Show, whose handler selects the Number mode. Setting
    // the text line's mode last puts the editor back on the line being typed.
    void OnTextEdited(SPictureHalf& half, int mode)
    {
        UpdateTexts(half);
        half.modes->button(mode)->setChecked(true);
        half.editor->SetMode(mode);
    }
    // Draws both lines into the picture. With both fields empty the picture's texts are left
    // alone, so activating the page does not disturb a picture drawn by hand.
    void UpdateTexts(SPictureHalf& half)
    {
        const bool texts = !half.first->text().isEmpty() || !half.second->text().isEmpty();
        // Texts on several new signals bring the number along by themselves, as long as Show is
        // available and not yet ticked.
        if (half.show->isEnabled() && texts && !half.show->isChecked())
            half.show->setChecked(true);
        if (texts)
            half.editor->Model().SetTexts(S(half.first->text()), S(half.second->text()));
        if (half.show->isChecked())
            half.editor->Model().SetNumber(99, false);
        half.editor->Redraw();
        if (!half.show->isEnabled())
            half.modes->button(3)->setEnabled(false);
    }
    // The picture is copied last. Changing Show runs its handler, which alters the target's
    // picture; CopyFrom then replaces the result with an exact copy of the source.
    void CopyHalf(SPictureHalf& from, SPictureHalf& to)
    {
        to.first->setText(from.first->text());
        to.second->setText(from.second->text());
        to.show->setChecked(from.show->isChecked());
        to.editor->Model().CopyFrom(from.editor->Model());
        to.editor->Redraw();
    }
    void TakeTextsOfLargePage(int h);

    bool m_Large;
    // Set at the end of the first OnSetActive. It guards both directions: no second load over
    // unsaved work, and no store before the first load.
    bool m_Loaded = false;
    SPictureHalf m_Halves[2];
    QPushButton* m_ToInputs = nullptr;
    QPushButton* m_ToOutputs = nullptr;
};

void CPropertyPage_SignalBitmaps::TakeTextsOfLargePage(int h)
{
    // The title must match the one the constructor gives the large page. Without a sheet, or when
    // the page is not found, the fields stay as they are.
    auto* large = m_Sheet ? dynamic_cast<CPropertyPage_SignalBitmaps*>(m_Sheet->FindPage("64x32 Images")) : nullptr;
    if (!large)
        return;
    SPictureHalf& other = large->Half(h);
    // Empty fields on the large page are skipped, so they do not erase a text already entered
    // here.
    if (!other.first->text().isEmpty())
        m_Halves[h].first->setText(other.first->text());
    if (!other.second->text().isEmpty())
        m_Halves[h].second->setText(other.second->text());
}

// --- Sync -------------------------------------------------------------------------------------

/// The built-in chooser: the signal selection dialog offering the configuration's targets, several
/// at once, without "&No Signal" and without the edited signal.
std::vector<CmSignal*> ChooseTargets(QWidget* parent, CMatrix_Document& document, CmSignal* edited)
{
    // Cancelling gives an empty vector, which OnAdd treats as nothing to do. Null entries in the
    // dialog's choice are dropped, so callers get valid pointers.
    CDialog_SelectSignals dialog(&document.GetMatrix(), parent);
    dialog.Options().offerNoSignal = false;
    dialog.Options().several = true;
    dialog.Options().sources = false;
    dialog.Options().targets = true;
    // Keeps the signal from being linked to itself. OnAdd repeats the test, because a replaced
    // chooser need not filter it out.
    if (edited)
        dialog.Excluded().AddUnique(edited);
    std::vector<CmSignal*> chosen;
    if (dialog.DoModal() == QDialog::Accepted)
        for (int i = 0; i < dialog.Chosen().GetCount(); ++i)
            if (CmSignal* signal = dialog.Chosen().GetAt(i))
                chosen.push_back(signal);
    return chosen;
}

// Works on the CmSignal itself and not on the edit model, so it needs an existing signal: its
// handlers and Fill use Signal() without a null check. The lists are refilled from the signal
// after each change.
class CPropertyPage_SignalSync final : public CPropertyPage_Signal
{
public:
    // The values index m_Lists and m_Remove and must agree with the order of the titles, the
    // object names and the arrays in Fill.
    enum EList
    {
        eeFollows = 0,
        eeFollowedBy = 1,
        eeSynchronous = 2,
    };

    explicit CPropertyPage_SignalSync(const SPageContext& c)
        : CPropertyPage_Signal(c.model, c.document, c.signal, c.sheet, "Sync")
    {
        auto* layout = new QGridLayout(this);
        const char* titles[] = {"This Signal Path follows:", "This Signal Path is followed by:",
                                "This Signal Path switches syncron with:"};
        const char* names[] = {"Follows", "FollowedBy", "Synchronous"};
        for (int i = 0; i < 3; ++i)
        {
            layout->addWidget(new QLabel(titles[i], this), 0, i);
            m_Lists[i] = new QListWidget(this);
            m_Lists[i]->setObjectName(names[i]);
            m_Lists[i]->setSelectionMode(QAbstractItemView::ExtendedSelection);
            m_Lists[i]->setSortingEnabled(true);
            layout->addWidget(m_Lists[i], 1, i);
            auto* add = new QPushButton("Add", this);
            add->setObjectName(QString(names[i]) + "Add");
            m_Remove[i] = new QPushButton("Remove", this);
            m_Remove[i]->setObjectName(QString(names[i]) + "Remove");
            auto* row = new QHBoxLayout;
            row->addWidget(add);
            row->addWidget(m_Remove[i]);
            layout->addLayout(row, 2, i);
            QObject::connect(add, &QPushButton::clicked, this, [this, i] { OnAdd(static_cast<EList>(i)); });
            QObject::connect(m_Remove[i], &QPushButton::clicked, this, [this, i] { OnRemove(i); });
            // Remove can be used just while something is selected, so OnRemove normally starts
            // with at least one signal.
            QObject::connect(m_Lists[i], &QListWidget::itemSelectionChanged, this,
                             [this, i] { m_Remove[i]->setEnabled(!m_Lists[i]->selectedItems().isEmpty()); });
        }
        layout->addWidget(new QLabel("Conflicts:", this), 3, 0);
        layout->addWidget(AddConflictList(), 4, 0, 1, 3);
    }
    void OnSetActive() override { Fill(); }

private:
    // The chooser is modal and runs before the lock is taken, so the engine is not held up while
    // the user decides. The lock covers the link changes alone and is released before the lists
    // are refilled.
    void OnAdd(EList list)
    {
        CmSignal* edited = Signal();
        const std::vector<CmSignal*> chosen = CPropertySheet_Signal::Chooser()(this, Document(), edited);
        if (chosen.empty())
            return;
        {
            // The links change at once, in both signals: Cancel of the sheet keeps them.
            CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
            for (CmSignal* other : chosen)
            {
                if (!other || other == edited)
                    continue;
                if (list == eeFollows)
                    edited->AddFollows(other);
                else if (list == eeFollowedBy)
                    other->AddFollows(edited);
                else
                    edited->AddSynchronous(other);
            }
        }
        Changed(chosen);
    }
    // The pointers are collected first, because Changed refills the lists and that deletes the
    // items. RemoveRelations is given the other signal without the list it was picked from.
    void OnRemove(int list)
    {
        std::vector<CmSignal*> removed;
        for (QListWidgetItem* item : m_Lists[list]->selectedItems())
            removed.push_back(static_cast<CmSignal*>(item->data(Qt::UserRole).value<void*>()));
        {
            CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
            for (CmSignal* other : removed)
                Signal()->RemoveRelations(other);
        }
        Changed(removed);
    }
    // A link concerns both ends, so both signals are marked as modified, then the document. Fill
    // comes last to show the links as they are now.
    void Changed(const std::vector<CmSignal*>& others)
    {
        Signal()->SetModified(Signal());
        for (CmSignal* other : others)
            if (other)
                other->SetModified(other);
        Document().SetModifiedFlag(true);
        Fill();
    }
    void Fill()
    {
        CmSignal* signal = Signal();
        // In the order of EList, so index i picks the matching widget, button and relation.
        const CComponentPointerArray<CmSignal>* lists[] = {&signal->GetFollows(), &signal->GetFollowedBy(),
                                                           &signal->GetSynchronous()};
        for (int i = 0; i < 3; ++i)
        {
            // Clearing deletes the items and with them the selection, which is why Remove is
            // disabled again below. The lists sort themselves, so the order of insertion does not
            // matter.
            m_Lists[i]->clear();
            for (int k = 0; k < lists[i]->GetSize(); ++k)
                if (CmSignal* other = lists[i]->GetAt(k))
                {
                    auto* item = new QListWidgetItem(Q(other->GetName()), m_Lists[i]);
                    item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(other)));
                }
            m_Remove[i]->setEnabled(false);
        }
    }

    QListWidget* m_Lists[3] = {};
    QPushButton* m_Remove[3] = {};
};

// --- factories --------------------------------------------------------------------------------

CPropertyPage_Signal* MakeInformationPage(const SPageContext& c) { return new CPropertyPage_SignalInformation(c); }
// The page classes are defined in this source, so other code creates pages through these functions
// and works with the base class.
CPropertyPage_Signal* MakeConnectPage(const SPageContext& c) { return new CPropertyPage_SignalConnect(c); }
CPropertyPage_Signal* MakeAttributesPage(const SPageContext& c) { return new CPropertyPage_SignalAttributes(c); }
CPropertyPage_Signal* MakeLabelsPage(const SPageContext& c) { return new CPropertyPage_SignalLabels(c); }
CPropertyPage_Signal* MakeTallyPage(const SPageContext& c) { return new CPropertyPage_SignalTally(c); }
CPropertyPage_Signal* MakePoolPage(const SPageContext& c) { return new CPropertyPage_SignalPool(c); }
// One class serves both picture sizes; large selects the title, the editor size and the pair of
// pictures in the model.
CPropertyPage_Signal* MakeBitmapsPage(const SPageContext& c, bool large) { return new CPropertyPage_SignalBitmaps(c, large); }
CPropertyPage_Signal* MakeSyncPage(const SPageContext& c) { return new CPropertyPage_SignalSync(c); }

}  // namespace signal_pages

// --- the Sync page's chooser ------------------------------------------------------------------

SignalChooser& CPropertySheet_Signal::Chooser()
{
    // Created on first use and shared by all sheets. It is returned by reference so that
    // SetSignalChooser can assign to it and OnAdd can call it through the same function.
    static SignalChooser chooser = &signal_pages::ChooseTargets;
    return chooser;
}

// Replaces the chooser for all later calls, not for one sheet. An empty chooser restores the
// built-in dialog, so the stored function can be called without testing it first.
void CPropertySheet_Signal::SetSignalChooser(SignalChooser chooser)
{
    Chooser() = chooser ? std::move(chooser) : SignalChooser(&signal_pages::ChooseTargets);
}
