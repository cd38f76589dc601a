// "Attributes": the catalogue attributes of a connection's protocol in a two-column grid
// ("Attribute", "Value"), one row per instance in catalogue order. The values, their texts and
// checks are CAttributePropertyList's (attribute_codecs.h); the grid shows them and edits them
// through one delegate: a true/false list, a list of the choices, masked edits for addresses
// ("ddd.ddd.ddd.ddd"), tally maps ("aaaa aaaa", with the calculator behind the button) and
// four hexadecimal bytes ("aa aa aa aa", with the "Decimal"/"Hexadecimal" menu behind the
// button) and signals (chosen in the signal selection behind the button, only while a
// configuration is open). A refused edit is said and changes nothing. A "Password" is shown
// masked.
#pragma once

#include <QAbstractTableModel>
#include <QLabel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "comm/attribute_codecs.h"

class CConnection;
class CMatrix;
class CPersistConnectionAttributes;
class IUserInterface;

/// The rows of the grid over the page's property list.
class CCommunicationPropertyModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit CCommunicationPropertyModel(CAttributePropertyList& list, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    SAttributeProperty* PropertyAt(const QModelIndex& index) const;
    /// Tells the views that a row's value changed (after the calculator or a base switch).
    void RowChanged(int row);
    /// The refusal of the latest edit (empty when it was taken).
    const std::string& LastRefusal() const { return m_LastRefusal; }
    void SetRefusalSink(std::function<void(const std::string&)> sink) { m_Refused = std::move(sink); }
    /// The open configuration signal attributes are chosen from (null: none, they show nothing).
    void SetConfiguration(CMatrix* configuration) { m_pConfiguration = configuration; }
    CMatrix* GetConfiguration() const { return m_pConfiguration; }

private:
    CAttributePropertyList& m_List;
    CMatrix* m_pConfiguration = nullptr;
    std::string m_LastRefusal;
    std::function<void(const std::string&)> m_Refused;
};

/// Whether a property's value is a secret shown masked.
bool IsSecretAttribute(const SAttributeProperty& property);

class CCommunicationPropertyDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit CCommunicationPropertyDelegate(CCommunicationPropertyModel& model, QObject* parent = nullptr);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    CCommunicationPropertyModel& m_Model;
};

class CPropertyPage_CommunicationPropertyGrid final : public QWidget
{
    Q_OBJECT
public:
    /// Reads the connection's attributes; `configuration` is the open one (null when none).
    CPropertyPage_CommunicationPropertyGrid(std::shared_ptr<CConnection> connection, CMatrix* configuration,
                                            IUserInterface* ui, QWidget* parent = nullptr);
    ~CPropertyPage_CommunicationPropertyGrid() override;

    /// Writes every property into `store` (the sheet writes the store once).
    void Write(CPersistConnectionAttributes& store) const { m_List.Write(store); }

    CAttributePropertyList& List() { return m_List; }
    CCommunicationPropertyModel& Model() { return *m_pModel; }
    QTreeView* Grid() const { return m_pGrid; }
    QLabel* Note() const { return m_pNote; }
    /// The row of a property by name (with or without "*"); -1 when none.
    int RowOf(std::string_view name);

protected:
    void showEvent(QShowEvent* event) override;

private:
    CAttributePropertyList m_List;
    CCommunicationPropertyModel* m_pModel;
    QTreeView* m_pGrid;
    QLabel* m_pNote;
};
