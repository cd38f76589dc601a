/*
 * Lets the user edit the protocol attributes of a connection in a grid of names and values. The
 * page builds the property list from the protocol, reads the stored values into it and shares it
 * with the model, while the delegate picks an editor by property type. Typed text goes through the
 * model's setData() to EditAttributeProperty(), which can refuse it; chosen signals and calculator
 * results go into the property directly and are announced with RowChanged(). Edits change the list
 * in memory, and nothing here writes them to the connection.
 */
#include "ui/dialogs/comm/property_grid_page.h"

#include <QComboBox>
#include <cctype>
#include <optional>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/user_interface.h"
#include "comm/configured_connections.h"
#include "comm/connection_setup.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "ui/dialogs/comm/comm_modal.h"
#include "ui/dialogs/comm/port_setup_dialog.h"
#include "ui/dialogs/comm/signal_attribute_chooser.h"
#include "ui/dialogs/comm/tally_map_calculator_dialog.h"
#include "ui/dialogs/objects/select_signals.h"

namespace property_grid_page {

/// A line edit with the property's button ("..."), as the grid's in-place editor.
class CButtonEdit final : public QWidget
{
public:
    // The class has no Q_OBJECT macro, so the delegate recognises it with dynamic_cast and not
    // with qobject_cast.
    explicit CButtonEdit(QWidget* parent) : QWidget(parent), edit(new QLineEdit(this)), button(new QToolButton(this))
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(edit, 1);
        button->setText("...");
        layout->addWidget(button);
        // The view gives the focus to the editor as a whole; the proxy passes it on to the edit,
        // so typing works at once.
        setFocusProxy(edit);
    }
    QLineEdit* edit;
    QToolButton* button;
};

// A negative mode marks a type that is no tally map.
bool IsTallyMap(int32_t type) { return TallyMapModeOfType(type) >= 0; }

// These types get the button that switches between decimal and hexadecimal.
bool IsDword(int32_t type) { return type == eProtocolAttribute_Decimal || type == eProtocolAttribute_HexBytes; }

/// The edit's mask and valid characters for a type and base.
void ApplyMask(QLineEdit& edit, const SAttributeProperty& property)
{
    // In a Qt mask, 0 permits a digit without requiring it and H requires a hex digit; the
    // character after the semicolon marks empty places. The last branch removes a mask, which
    // matters when an open editor changes from base 16 to base 10.
    if (property.type == eProtocolAttribute_IpAddress)
        edit.setInputMask("000.000.000.000;_");
    else if (IsTallyMap(property.type))
        edit.setInputMask("HHHH HHHH;_");
    else if (IsDword(property.type) && property.base == 16)
        edit.setInputMask("HH HH HH HH;_");
    else
        edit.setInputMask(QString());
}

/// The edited text as the codecs read it: the mask's blanks removed where they are no part of
/// the value.
std::string EditedText(const QLineEdit& edit, const SAttributeProperty& property)
{
    QString text = edit.text();
    if (property.type == eProtocolAttribute_IpAddress)
        text.remove(' ').remove('_');
    return text.toStdString();
}

}  // namespace property_grid_page

// Goes by the display name alone, in any case: "Login PASSWORD" matches. Renaming a property can
// therefore change whether its value is masked.
bool IsSecretAttribute(const SAttributeProperty& property)
{
    std::string lower = property.displayName;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // std::tolower is undefined for negative values, hence the cast to unsigned char in the loop
    // above.
    return lower.find("password") != std::string::npos;
}

// --- model -------------------------------------------------------------------------------------

CCommunicationPropertyModel::CCommunicationPropertyModel(CAttributePropertyList& list, QObject* parent)
    : QAbstractTableModel(parent), m_List(list)
{
}

// Rows have no children. A tree view asks this for each row, and a count for a valid parent would
// nest the list in itself.
int CCommunicationPropertyModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_List.GetProperties().size());
}

int CCommunicationPropertyModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

// Gives null for an invalid index or a row outside the list. The pointer leads into the list's own
// storage, so use it at once and do not keep it across a rebuild.
SAttributeProperty* CCommunicationPropertyModel::PropertyAt(const QModelIndex& index) const
{
    auto& properties = m_List.GetProperties();
    if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= properties.size())
        return nullptr;
    return &properties[static_cast<size_t>(index.row())];
}

QVariant CCommunicationPropertyModel::data(const QModelIndex& index, int role) const
{
    const SAttributeProperty* property = PropertyAt(index);
    if (!property || (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole))
        return {};
    // The name also serves as its own tooltip, which helps when the column cuts it off.
    if (index.column() == 0)
        return QString::fromStdString(property->displayName);
    // Shows one dot per character. The length is taken after the conversion from UTF-8, so a
    // two-byte letter counts once. The edit role still gets the real text, which the editor needs.
    if (role == Qt::DisplayRole && IsSecretAttribute(*property))
        return QString(static_cast<int>(QString::fromStdString(property->text).size()), QChar(0x25CF));
    // Values have no tooltip; for a password it would show the plain text that the dots hide.
    if (role == Qt::ToolTipRole)
        return {};
    return QString::fromStdString(property->text);
}

QVariant CCommunicationPropertyModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == 0 ? QString("Attribute") : QString("Value");
}

// Only the value column can become editable; names and rows without a property can just be
// selected.
Qt::ItemFlags CCommunicationPropertyModel::flags(const QModelIndex& index) const
{
    const SAttributeProperty* property = PropertyAt(index);
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Signals are chosen from the signal selection (not typed), and only with a configuration.
    if (property && index.column() == 1 && property->editable &&
        (property->type != eProtocolAttribute_Signal || CanChooseAttributeSignal(*property, m_pConfiguration)))
        flags |= Qt::ItemIsEditable;
    return flags;
}

// Stores the text only if EditAttributeProperty() accepts it. A refusal is kept in m_LastRefusal
// and passed to the sink, if one is set, and the view gets false.
bool CCommunicationPropertyModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    SAttributeProperty* property = PropertyAt(index);
    if (!property || role != Qt::EditRole || index.column() != 1)
        return false;
    m_LastRefusal.clear();
    if (!EditAttributeProperty(*property, value.toString().toStdString(), &m_LastRefusal))
    {
        if (m_Refused)
            m_Refused(m_LastRefusal);
        return false;
    }
    RowChanged(index.row());
    return true;
}

void CCommunicationPropertyModel::RowChanged(int row)
{
    Q_EMIT dataChanged(index(row, 1), index(row, 1));
}

// --- delegate ----------------------------------------------------------------------------------

CCommunicationPropertyDelegate::CCommunicationPropertyDelegate(CCommunicationPropertyModel& model, QObject* parent)
    : QStyledItemDelegate(parent), m_Model(model)
{
}

// Picks one of three editors: a combo box for flags and for properties with choices, a plain edit,
// or an edit with a button for tally maps, numbers and signals. Choices are tested first, so a
// number with choices gets the box and no button.
QWidget* CCommunicationPropertyDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                      const QModelIndex& index) const
{
    using namespace property_grid_page;
    SAttributeProperty* property = m_Model.PropertyAt(index);
    if (!property)
        return nullptr;
    const int32_t type = property->type;
    if (type == eProtocolAttribute_Flag || type == eProtocolAttribute_FlagText || !property->GetChoices().empty())
    {
        auto* box = new QComboBox(parent);
        // setEditorData() looks up the property's text among these items, so they must be spelled
        // as the property stores them.
        if (type == eProtocolAttribute_Flag || type == eProtocolAttribute_FlagText)
            box->addItems({"True", "False"});
        else
            for (const std::string& choice : property->GetChoices())
                if (box->findText(QString::fromStdString(choice)) < 0)  // duplicates once
                    box->addItem(QString::fromStdString(choice));
        return box;
    }
    if (!IsTallyMap(type) && !IsDword(type) && type != eProtocolAttribute_Signal)
    {
        auto* edit = new QLineEdit(parent);
        ApplyMask(*edit, *property);
        if (IsSecretAttribute(*property))
            edit->setEchoMode(QLineEdit::Password);
        return edit;
    }
    auto* editor = new CButtonEdit(parent);
    ApplyMask(*editor->edit, *property);
    // The handlers below keep the row and look the property up again on each click, because a
    // stored pointer could outlive the list's storage. With the editor as context object, the
    // connections end when it is destroyed.
    const int row = index.row();
    CCommunicationPropertyModel* model = &m_Model;
    if (type == eProtocolAttribute_Signal)
    {
        // The text changes only through the chooser, since a typed name would not select a signal.
        editor->edit->setReadOnly(true);
        connect(editor->button, &QToolButton::clicked, editor, [editor, model, row] {
            SAttributeProperty* p = model->PropertyAt(model->index(row, 1));
            CMatrix* configuration = model->GetConfiguration();
            if (!p || !CanChooseAttributeSignal(*p, configuration))
                return;
            CDialog_SelectSignals chooser(configuration, editor->window());
            // Options and preselection are set before OnInitDialog(), which is called by hand
            // here.
            chooser.Options() = SignalAttributeChooserOptions();
            chooser.SetPreselected(AttributeSignal(*p, *configuration));
            chooser.OnInitDialog();
            if (RunCommModal(chooser) != QDialog::Accepted)
                return;
            // The signal goes straight into the property, and setModelData() skips signals. The
            // edit and the grid row are therefore updated here.
            TakeAttributeSignal(*p, chooser.GetFirstChosen());
            editor->edit->setText(QString::fromStdString(p->text));
            model->RowChanged(row);
        });
    }
    else if (IsTallyMap(type))
    {
        connect(editor->button, &QToolButton::clicked, editor, [editor, model, row] {
            SAttributeProperty* p = model->PropertyAt(model->index(row, 1));
            if (!p)
                return;
            // End the edit first, so the typed text counts.
            model->setData(model->index(row, 1), QString::fromStdString(EditedText(*editor->edit, *p)), Qt::EditRole);
            // The calculator opens just below the button. p->number is read after setData(), so an
            // accepted text is what it starts with.
            CDialog_TallyMapCalculator calculator(editor->window(), editor->button->mapToGlobal(QPoint(0, editor->button->height())),
                                                  TallyMapModeOfType(p->type), static_cast<uint32_t>(p->number));
            if (RunCommModal(calculator) != QDialog::Accepted)
                return;
            // This bypasses the model's setData(), so RowChanged() has to follow.
            EditAttributeProperty(*p, FormatTallyMap(calculator.GetValue()));
            editor->edit->setText(QString::fromStdString(p->text));
            model->RowChanged(row);
        });
    }
    else
    {
        connect(editor->button, &QToolButton::clicked, editor, [editor, model, row] {
            SAttributeProperty* p = model->PropertyAt(model->index(row, 1));
            if (!p)
                return;
            QMenu menu(editor);
            QAction* decimal = menu.addAction("Decimal");
            QAction* hexadecimal = menu.addAction("Hexadecimal");
            decimal->setCheckable(true);
            hexadecimal->setCheckable(true);
            (p->base == 10 ? decimal : hexadecimal)->setChecked(true);
            QAction* chosen = menu.exec(editor->button->mapToGlobal(QPoint(0, editor->button->height())));
            // Closing the menu without a choice changes neither text nor base.
            if (!chosen)
                return;
            // The text is read in the old base before the base changes.
            model->setData(model->index(row, 1), editor->edit->text(), Qt::EditRole);
            p->SetBase(chosen == decimal ? 10 : 16);
            // The new mask goes in before the new text, because a line edit fits its text to the
            // mask in force.
            ApplyMask(*editor->edit, *p);
            editor->edit->setText(QString::fromStdString(p->text));
            model->RowChanged(row);
        });
    }
    return editor;
}

// A text that is not among the box's items gives index -1, which shows the box with nothing
// selected.
void CCommunicationPropertyDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    const SAttributeProperty* property = m_Model.PropertyAt(index);
    if (!property)
        return;
    const QString text = QString::fromStdString(property->text);
    if (auto* box = qobject_cast<QComboBox*>(editor))
        box->setCurrentIndex(box->findText(text));
    else if (auto* edit = qobject_cast<QLineEdit*>(editor))
        edit->setText(text);
    else if (auto* buttonEdit = dynamic_cast<property_grid_page::CButtonEdit*>(editor))
        buttonEdit->edit->setText(text);
}

void CCommunicationPropertyDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                                  const QModelIndex& index) const
{
    const SAttributeProperty* property = m_Model.PropertyAt(index);
    // A signal is taken when it is chosen; its edit shows it only.
    if (!property || property->type == eProtocolAttribute_Signal)
        return;
    QString text;
    if (auto* box = qobject_cast<QComboBox*>(editor))
        text = box->currentText();
    else if (auto* edit = qobject_cast<QLineEdit*>(editor))
        text = QString::fromStdString(property_grid_page::EditedText(*edit, *property));
    else if (auto* buttonEdit = dynamic_cast<property_grid_page::CButtonEdit*>(editor))
        text = buttonEdit->edit->text();
    // Going through the model applies its check and its refusal message to the text of each kind
    // of editor.
    model->setData(index, text, Qt::EditRole);
}

// --- page --------------------------------------------------------------------------------------

CPropertyPage_CommunicationPropertyGrid::CPropertyPage_CommunicationPropertyGrid(std::shared_ptr<CConnection> connection,
                                                                                 CMatrix* configuration,
                                                                                 IUserInterface* ui, QWidget* parent)
    : QWidget(parent), m_pModel(new CCommunicationPropertyModel(m_List, this)), m_pGrid(new QTreeView(this)),
      m_pNote(new QLabel("**) Some attributes might not be visible when no configuration is loaded.", this))
{
    setWindowTitle("Attributes");
    m_pGrid->setObjectName("grid1857");
    m_pNote->setObjectName("note1873");
    // The list is flat, so no space is kept for expand arrows.
    m_pGrid->setRootIsDecorated(false);
    m_pGrid->setModel(m_pModel);
    // A view does not own its delegate; the grid as parent deletes it.
    m_pGrid->setItemDelegate(new CCommunicationPropertyDelegate(*m_pModel, m_pGrid));
    m_pGrid->setEditTriggers(QAbstractItemView::AllEditTriggers);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pGrid, 1);
    layout->addWidget(new QLabel("*) Attributes tagged with * are valid for all configurations.", this));
    layout->addWidget(m_pNote);
    m_pNote->setVisible(configuration == nullptr);
    m_pModel->SetConfiguration(configuration);
    // A null ui is allowed, as ShowCommSetupRefusal() then writes to the trace.
    m_pModel->SetRefusalSink([ui](const std::string& text) { ShowCommSetupRefusal(ui, text); });

    // Without a connection the grid stays empty. Otherwise Build() creates the properties from the
    // protocol before Read() fills in their values.
    if (connection)
    {
        m_List.Build(connection->GetProtocol());
        // A local writer used just for reading: it loads the stored attributes and is dropped
        // without a Write().
        CConnectionSetupWriter store(connection);
        store.SetPerConfiguration(true);
        store.LoadAttributes();
        SignalNameLookup signalName;  // none without a configuration: stored signals are kept
        if (configuration)
            signalName = [configuration](RSN rsn) -> std::optional<std::string> {
                // An RSN that does not lead to a CmSignal gives no name.
                auto* signal = configuration->LookupRsnAs<CmSignal>(rsn);
                return signal ? std::optional<std::string>(signal->GetName()) : std::nullopt;
            };
        m_List.Read(store, signalName);
    }
    // The view was attached while the list was still empty, so it has to be told about the rows.
    m_pModel->layoutChanged();
}

// Left to the QWidget base, the children would be deleted only after the members, and m_List would
// be gone before its readers.
CPropertyPage_CommunicationPropertyGrid::~CPropertyPage_CommunicationPropertyGrid()
{
    // The grid and its model read the property list until they go; they go first.
    delete m_pGrid;
    delete m_pModel;
}

// Set on each show, when the viewport has its real width; a width the user dragged is replaced.
// The division comes first: 301 gives 100 * 2 = 200.
void CPropertyPage_CommunicationPropertyGrid::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The name column takes two thirds of the width.
    m_pGrid->header()->resizeSection(0, m_pGrid->viewport()->width() / 3 * 2);
}

// The row is the distance of the found property from the start of the array, so the third property
// gives 2. An unknown name gives -1.
int CPropertyPage_CommunicationPropertyGrid::RowOf(std::string_view name)
{
    const SAttributeProperty* found = m_List.Find(name);
    return found ? static_cast<int>(found - m_List.GetProperties().data()) : -1;
}
