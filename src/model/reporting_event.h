// CmReportingEvent: one alarm or report raised by a component (a GPI or an alarm module): when
// it was raised and cleared, what raised it, which signal it concerns, the texts to show, and
// a running rich-text comment that operators extend.
//
// Stored form, schema 6 (after the component base):
//
//     byte    schema (6)
//     int64   raised time, cleared time
//     ref     origin (SerializePointer)
//     string  origin name, origin text 1, origin text 2, dependent name, source name (>= 4)
//     ref     dependent signal, source signal                                     (>= 4)
//     int64   first signal time                                                   (>= 6)
//     int64   signal time, third time                                             (>= 3)
//     string  text 2, text 1                                                      (>= 3)
//     string  comments                                                            (>= 5)
//
// The title is not stored. Every load counts one loaded entry (process-wide).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "model/signal.h"

class CmSignal;

class CmReportingEvent : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CmReportingEvent)

public:
    static constexpr uint8_t kSchema = 6;

    CmReportingEvent();
    explicit CmReportingEvent(CCommissioner* commissioner);
    /// DetachFromSignal; closes the origin's open entry when it is this one.
    ~CmReportingEvent() override;

    CMatrix_Component* GetOrigin() const { return m_Origin.Get(); }
    void SetOrigin(CMatrix_Component* origin) { m_Origin = origin; }
    CmSignal* GetSourceSignal() const { return m_SourceSignal.Get(); }
    void SetSourceSignal(CmSignal* signal) { m_SourceSignal = signal; }
    CmSignal* GetDependentSignal() const { return m_DependentSignal.Get(); }
    /// Sets the pointer only (the signal's list is kept by CopyFrom and DetachFromSignal).
    void SetDependentSignal(CmSignal* signal) { m_DependentSignal = signal; }

    const std::string& GetTitle() const { return m_Title; }
    void SetTitle(std::string text) { m_Title = std::move(text); }
    const std::string& GetOriginName() const { return m_OriginName; }
    void SetOriginName(std::string text) { m_OriginName = std::move(text); }
    const std::string& GetOriginText1() const { return m_OriginText1; }
    void SetOriginText1(std::string text) { m_OriginText1 = std::move(text); }
    const std::string& GetOriginText2() const { return m_OriginText2; }
    void SetOriginText2(std::string text) { m_OriginText2 = std::move(text); }
    /// The rich-text comments (a copy, under the entry's lock: AppendComment may run on another
    /// thread).
    std::string GetComments() const;
    void SetComments(std::string text);
    const std::string& GetSourceName() const { return m_SourceName; }
    void SetSourceName(std::string text) { m_SourceName = std::move(text); }
    const std::string& GetDependentName() const { return m_DependentName; }
    void SetDependentName(std::string text) { m_DependentName = std::move(text); }
    uint64_t GetRaisedTime() const { return m_RaisedTime; }
    void SetRaisedTime(uint64_t time) { m_RaisedTime = time; }
    uint64_t GetClearedTime() const { return m_ClearedTime; }
    void SetClearedTime(uint64_t time) { m_ClearedTime = time; }
    uint64_t GetSignalTime() const { return m_SignalTime; }
    void SetSignalTime(uint64_t time) { m_SignalTime = time; }
    uint64_t GetFirstSignalTime() const { return m_FirstSignalTime; }
    void SetFirstSignalTime(uint64_t time) { m_FirstSignalTime = time; }
    uint64_t GetThirdTime() const { return m_ThirdTime; }
    void SetThirdTime(uint64_t time) { m_ThirdTime = time; }
    const std::string& GetText1() const { return m_Text1; }
    void SetText1(std::string text) { m_Text1 = std::move(text); }
    const std::string& GetText2() const { return m_Text2; }
    void SetText2(std::string text) { m_Text2 = std::move(text); }
    uint8_t GetFlag() const { return m_Flag; }
    void SetFlag(uint8_t flag) { m_Flag = flag; }

    /// Signal time 0; leaves the dependent signal's list (its alarm time 0 when it empties).
    void DetachFromSignal();
    /// Appends the entry to the root's reporting list (under the reporting lock).
    void AddToRoot();
    /// Takes the other entry's state time, pointers, texts and times; clears the flag; the
    /// dependent signal takes the signal time and lists this entry.
    void CopyFrom(const CmReportingEvent& other);
    /// Raised and not cleared.
    bool IsActive() const { return m_RaisedTime != 0 && m_ClearedTime == 0; }
    /// Appends a rich-text comment block "time: author wrote: comment"; nothing for an empty
    /// comment. Touches the entry and arms the root's Reporting save.
    void AppendComment(std::string_view author, std::string_view comment);

    /// The comment as it goes into the rich text: trimmed, double blanks reduced, "\", "{", "}"
    /// escaped, "\r\n" as "\par ".
    static std::string EscapeComment(std::string_view comment);
    /// Entries loaded by this process so far.
    static uint64_t GetLoadedCount();

    void Serialize(CArchive& ar) override;
    /// "Event".
    std::string GetTypeName() const override;
    /// The title.
    std::string GetDisplayName() const override;
    /// "%s (%s)" with the RSN text and the title.
    std::string GetDescription() const override;
    /// Node 0x1035 with the entry's elements.
    void ExportExpress(CExpressNode* parent) override;

    /// The root's open-entry map: when `component`'s open entry is `entry` (or any, for null),
    /// removes it, sets its cleared time and returns it; else null.
    static CmReportingEvent* CloseOpenEntry(CMatrix* root, CMatrix_Component* component, CmReportingEvent* entry,
                                            uint64_t time);

private:
    CComponentPointer<CMatrix_Component> m_Origin{this, eeComponentPointer_Plain};
    CComponentPointer<CmSignal> m_SourceSignal{this, eeComponentPointer_Plain};
    CComponentPointer<CmSignal> m_DependentSignal{this, eeComponentPointer_Plain};
    std::string m_Title;
    std::string m_OriginName;
    std::string m_OriginText1;
    std::string m_OriginText2;
    std::string m_Comments;
    std::string m_SourceName;
    std::string m_DependentName;
    uint64_t m_RaisedTime = 0;
    uint64_t m_ClearedTime = 0;
    uint64_t m_SignalTime = 0;
    uint64_t m_FirstSignalTime = 0;
    uint64_t m_ThirdTime = 0;
    std::string m_Text1;
    std::string m_Text2;
    uint8_t m_Flag = 0;
};
