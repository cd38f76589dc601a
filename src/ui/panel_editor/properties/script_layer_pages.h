// CDialog_ObjectProperty_Dynamic: the attachment script of a key or page item (stored on every
// change of the text, trimmed) and the key's "Trace" box. CDialog_ObjectProperty_Layers: one
// entry per named layer with a three-state box (off, on, not set by the key) that a click on the
// box cycles, and "Only for next operation". Rules in script_layer_rules.h.
#pragma once

#include <QCheckBox>
#include <QListWidget>
#include <QPlainTextEdit>

#include "ui/panel_editor/properties/object_properties.h"
#include "ui/panel_editor/properties/script_layer_rules.h"

class CDialog_ObjectProperty_Dynamic final : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_Dynamic";
    explicit CDialog_ObjectProperty_Dynamic(QWidget* parent);
    void UpdatePage() override;
    QPlainTextEdit* Script() const { return m_Script; }
    QCheckBox* Trace() const { return m_Trace; }

private:
    QPlainTextEdit* m_Script = nullptr;
    QCheckBox* m_Trace = nullptr;
    bool m_Loading = false;
};

class CDialog_ObjectProperty_Layers final : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_Layers";
    explicit CDialog_ObjectProperty_Layers(QWidget* parent);
    void UpdatePage() override;
    void OnSetObject() override { m_Remembered = -1; }
    QListWidget* List() const { return m_List; }
    QCheckBox* NextOperationOnly() const { return m_NextOnly; }
    /// A click at `point` (list viewport coordinates): on an entry's box it cycles the state.
    void OnListClick(const QPoint& point);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QListWidget* m_List = nullptr;
    QCheckBox* m_NextOnly = nullptr;
    QIcon m_States[4];
    int m_Remembered = -1;
    bool m_Loading = false;
};
