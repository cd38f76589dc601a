// CMatrix_Header: one numbered position on an edge of a matrix view (the source edge or the
// target edge), showing a signal and a text.
//
// The headers of the root's master view are the signals' own headers ("linked" headers): each
// signal refers to at most one source header and one target header, and AttachSignal keeps that
// reference in step with what the header shows. Headers of a layer's own view are free-standing
// (not linked): they show the layer's slots without touching the signals.
//
// An edge creates its headers on demand with itself, its source-edge flag and its linked flag,
// and gives each its index; after loading it re-links them (edge, flags, index).
//
// Stored form, version 3 (after the component base and the archive's legacy mapping):
//
//     byte    version (3)
//     object  signal (the archive's object encoding; null for none)
//     bool    source edge
//     uint32  index          (version > 1)
//     string  text           (version > 2)
//
// Edge and linked flag are not stored: the edge sets them again.
#pragma once

#include <cstdint>
#include <string>

#include "core/component_pointer.h"
#include "core/matrix_component.h"

class CmSignal;

class CMatrix_Header : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CMatrix_Header)

public:
    /// Version of the stored form.
    static constexpr uint8_t kVersion = 3;

    /// As the archive creates it: no edge, target edge, not linked.
    CMatrix_Header();
    /// A header of `edge` (a CMatrix_Basics), registered with the edge's commissioner.
    CMatrix_Header(CMatrix_Component* edge, bool sourceEdge, bool linked);

    /// The edge (CMatrix_Basics) the header belongs to.
    CMatrix_Component* GetEdge() const { return m_Edge.Get(); }
    void SetEdge(CMatrix_Component* edge) { m_Edge = edge; }
    bool IsSourceEdge() const { return m_bSourceEdge; }
    void SetSourceEdge(bool on) { m_bSourceEdge = on; }
    bool IsLinked() const { return m_bLinked != 0; }
    void SetLinked(bool on) { m_bLinked = on ? 1 : 0; }
    uint32_t GetIndex() const { return m_Index; }
    void SetIndex(uint32_t index) { m_Index = index; }
    const std::string& GetText() const { return m_Text; }
    void SetText(std::string text) { m_Text = std::move(text); }

    /// The signal shown here, or null.
    CmSignal* GetSignal() const;
    /// Shows `signal` without touching any signal's header reference (free-standing headers,
    /// re-linking after loading).
    void SetSignal(CmSignal* signal);

    /// Shows `signal` on a linked header and keeps the header references consistent: the old
    /// signal loses its reference (and a different header it referred to loses its signal), a
    /// different header that the new signal referred to loses its signal, and the new signal
    /// refers to this header. Each changed signal is marked modified and the views told (hint 2),
    /// then the header (hint 4). Ignored by a header that is not linked; nothing for the signal
    /// already shown.
    void AttachSignal(CmSignal* signal);

    void Serialize(CArchive& ar) override;
    /// "Header".
    std::string GetTypeName() const override;

private:
    /// The signal's header reference on this header's edge (source or target header).
    CMatrix_Component* HeaderReferenceOf(const CmSignal* signal) const;
    void SetHeaderReference(CmSignal* signal, CMatrix_Component* header) const;

    bool m_bSourceEdge = false;
    uint32_t m_Index = 0;
    CComponentPointer<CMatrix_Component> m_Edge{this, eeComponentPointer_Refer};  // CMatrix_Basics
    CComponentPointer<CmSignal> m_Signal{this, eeComponentPointer_Refer};
    std::string m_Text;
    int32_t m_bLinked = 0;
};
