// CWnd_SelectNode: the balloon pop-up the crosspoint grid opens beside a cell on a right click.
// It edits the crosspoint in place: its title, its enabled flag (one check box per layer where
// both signals are, all showing the same flag), and whether its source is the target's blind or
// persistent source; it lists the GPI items bound to the crosspoint. Every change is written at
// once (under the owner's lock, engine threads read these) and announced with hint 4; there is
// no OK or Cancel. It closes when it loses activation, on Enter or with its close box.
#pragma once

#include <QWidget>

#include "ui/views/select_node_rules.h"

class CMatrix_Document;
class CmNode;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QTreeWidget;
class QTreeWidgetItem;

class CWnd_SelectNode final : public QWidget
{
    Q_OBJECT

public:
    CWnd_SelectNode();

    /// Opens for `node` beside the cell whose centre is (x, y) in `view`'s client coordinates,
    /// cells `cellWidth` x `cellHeight`; false (nothing opened) without a node or document.
    bool Create(QWidget* view, CMatrix_Document* document, int x, int y, int cellWidth, int cellHeight, CmNode* node);

    const select_node::SPlacement& GetPlacement() const { return m_Placement; }
    QLineEdit* TitleEdit() const { return m_Title; }
    QTreeWidget* LayerList() const { return m_Layers; }
    /// Null when the crosspoint has no GPI items.
    QListWidget* GpiList() const { return m_Gpis; }
    QCheckBox* BlindBox() const { return m_Blind; }
    QCheckBox* PersistentBox() const { return m_Persistent; }
    QRect CloseBox() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildChildren(int layers, int gpis);
    void FillLayerRows();
    void FillGpiRows();
    void OnTitleEdited(const QString& text);
    void OnLayerChanged(QTreeWidgetItem* item);
    void OnBlind(bool checked);
    void OnPersistent(bool checked);
    bool SourceOnTargetLayer() const;
    void Announce();

    CMatrix_Document* m_Document = nullptr;
    CmNode* m_Node = nullptr;
    select_node::SPlacement m_Placement;
    select_node::SLayout m_Layout;
    QLineEdit* m_Title = nullptr;
    QTreeWidget* m_Layers = nullptr;
    QListWidget* m_Gpis = nullptr;
    QCheckBox* m_Blind = nullptr;
    QCheckBox* m_Persistent = nullptr;
    bool m_bReady = false;
};
