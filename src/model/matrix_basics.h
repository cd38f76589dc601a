// CMatrix_Basics: one edge (the source side or the target side) of a matrix view: an indexed
// array of headers (CMatrix_Header) with a count of positions in use.
//
// Header n sits at index n; a slot may be empty. Headers are created on demand with this edge,
// the edge kind (source edge or not) and the header flag (linked headers of the master view),
// and take their index. After loading, RebindHeaders gives every header the edge and flags
// again and drops the headers that show no signal.
//
// Stored form (after the component base):
//
//     byte    schema (0)
//     byte    edge kind (0 target edge, 1 source edge)
//     int32   header count
//     array   headers: count, then each header through the object writer
#pragma once

#include <cstdint>

#include "core/component_array.h"
#include "core/matrix_component.h"
#include "model/header.h"

class CmSignal;

class CMatrix_Basics : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CMatrix_Basics)

public:
    static constexpr uint8_t kSchema = 0;
    /// Largest header count a stored edge may carry; larger ones are refused.
    static constexpr int32_t kMaxHeaderCount = 1 << 20;

    /// As the archive creates it: target edge, headers not linked.
    CMatrix_Basics();
    /// An edge registered with `commissioner`.
    CMatrix_Basics(CCommissioner* commissioner, bool sourceEdge, bool linked);
    /// Deletes the headers.
    ~CMatrix_Basics() override;

    bool IsSourceEdge() const { return m_bSourceEdge; }
    void SetSourceEdge(bool on) { m_bSourceEdge = on; }
    bool IsLinked() const { return m_HeaderFlag != 0; }
    void SetLinked(bool on) { m_HeaderFlag = on ? 1 : 0; }

    /// 0 <= n < header count.
    bool IsValidIndex(int n) const { return n >= 0 && n < m_HeaderCount; }
    /// The number of header positions.
    int GetHeaderCount() const { return m_HeaderCount; }
    /// Null for an invalid index; otherwise header n, created on demand.
    CMatrix_Header* GetHeaderAt(int n);
    /// Header n when it exists; never creates one.
    CMatrix_Header* PeekHeaderAt(int n) const { return IsValidIndex(n) ? m_Headers.GetAt(n) : nullptr; }
    /// The signal of header n, or null.
    CmSignal* GetSignalAt(int n) const;
    /// The first position that is empty (its header created) or whose header shows no signal;
    /// null when every header shows a signal.
    CMatrix_Header* FindFreeHeader();
    /// False when unchanged; when shrinking, the headers from n on lose their signals (and are
    /// deleted); then count and array size become n. A negative count counts as 0.
    bool SetHeaderCount(int n);
    /// Every header showing `signal` loses it; the edge is marked modified.
    void ForgetSignal(const CmSignal* signal);
    /// After loading: each header gets this edge and the flags; headers without a signal are
    /// deleted and their position emptied; the others get their index.
    void RebindHeaders();

    void Serialize(CArchive& ar) override;
    /// "MatrixEdge".
    std::string GetTypeName() const override;
    void OnComponentRemoved(CComponent* component) override;

private:
    void DeleteHeadersFrom(int n);

    int32_t m_HeaderCount = 0;
    bool m_bSourceEdge = false;
    CComponentArray<CMatrix_Header> m_Headers;
    uint8_t m_Reserved = 0;
    uint8_t m_HeaderFlag = 0;
};
