// CPropertyPage_PoolTags ("Tags"): the configuration's tag groups and the tags of the selected
// one; add, remove and rename in place. Like the pool order page it changes the configuration at
// once (under the engine lock); Cancel does not undo it.
#pragma once

#include "ui/dialogs/objects/matrix_sheet.h"

class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class CMatrix_PoolTagGroup;
class CMatrix_PoolTagGroupEntry;

class CPropertyPage_PoolTags final : public CMatrixSheetPage
{
public:
    CPropertyPage_PoolTags(CMatrix_Document* document, QWidget* parent);
    bool Save(SSystemSettings&) override { return true; }

    QListWidget* Groups() const { return m_Groups; }
    QTreeWidget* Tags() const { return m_Tags; }
    QPushButton* AddGroupButton() const { return m_AddGroup; }
    QPushButton* RemoveGroupButton() const { return m_RemoveGroup; }
    QPushButton* AddTagButton() const { return m_AddTag; }
    QPushButton* RemoveTagButton() const { return m_RemoveTag; }
    CMatrix_PoolTagGroup* SelectedGroup() const { return m_Group; }
    CMatrix_PoolTagGroupEntry* SelectedTag() const { return m_Tag; }

    void OnAddGroup();
    void OnRemoveGroup();
    void OnAddTag();
    void OnRemoveTag();

private:
    void FillGroups();
    void OnGroupSelection();
    void FillTags();
    void UpdateButtons();
    void OnGroupRenamed(QListWidgetItem* item);
    void OnTagRenamed(QTreeWidgetItem* item, int column);
    void Changed();

    CMatrix_Document* m_Document;
    CMatrix_PoolTagGroup* m_Group = nullptr;
    CMatrix_PoolTagGroupEntry* m_Tag = nullptr;
    QListWidget* m_Groups;
    QTreeWidget* m_Tags;
    QPushButton* m_AddGroup;
    QPushButton* m_RemoveGroup;
    QPushButton* m_AddTag;
    QPushButton* m_RemoveTag;
};
