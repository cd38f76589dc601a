// CDialog_CommPorts_Axon_Frames: the settings dialog of the Axon listener: the frames (racks) it
// talks to, by IPv4 address and mode, kept in the connection's own key. "Add" appends the address
// typed above the list (a frame's address only), "Remove" takes the selected frame out and puts
// its address back into the field. The rules live in gadgets/axon_frame_list.h.
#pragma once

#include "gadgets/axon_frame_list.h"
#include "ui/dialogs/comm/comm_ports_dialog.h"

class QLineEdit;
class QPushButton;
class CListCtrlEx;

class CDialog_CommPorts_Axon_Frames final : public CDialog_CommPorts
{
    Q_OBJECT
public:
    static constexpr const char* kClassName = "CDialog_CommPorts_Axon_Frames";
    explicit CDialog_CommPorts_Axon_Frames(QWidget* parent = nullptr);
    const char* GetClassName() const override { return kClassName; }

    void LoadAttributes(const CPersistConnectionAttributes& store) override;
    void SaveAttributes(CPersistConnectionAttributes& store) override;

    const CAxonFrameList& Frames() const { return m_Frames; }
    void OnAdd();
    void OnRemove();

    QLineEdit* AddressEdit() const { return m_pAddress; }
    QPushButton* AddButton() const { return m_pAdd; }
    QPushButton* RemoveButton() const { return m_pRemove; }
    CListCtrlEx* List() const { return m_pList; }

private:
    /// The address typed, when it is all four parts and a frame's.
    std::optional<uint32_t> TypedAddress() const;
    void CheckAddress();
    void FillRows();

    CAxonFrameList m_Frames;
    SAxonFrame* m_pSelected = nullptr;
    QLineEdit* m_pAddress;
    QPushButton* m_pAdd;
    QPushButton* m_pRemove;
    CListCtrlEx* m_pList;
};
