// CModule_ParameterLink ("Parameter Link"): up to four links that copy a device parameter's
// value to another, one way or both ways.
//
// A copy opens a gate (default 100 ms): changes while it is open are caught up once when it
// closes, if the value moved since the last copy. In a bidirectional link the side that changed
// first leads for the direction time (default 500 ms), so that the other side's echo is not
// copied back:
//
//     idle --source changes--> source leads --direction time--> idle
//     idle --target changes--> target leads --direction time--> idle
//
// A target reset while the source holds a valid value pulls the source's value ("[Pull Value]");
// a stale source copies nothing ("[Stale Value]"). Copies follow CGadget_Parameter::CopyValueFrom.
//
// CModule_ParameterSplit ("Parameter Split"): one published parameter 1 "Value" following the
// first listed parameter; a client's value is set on every listed parameter.
//
// Threads: parameter values arrive on the gadget drivers' threads, the gates on "EventTimer",
// client requests on the gadget server's thread. Each link has its own lock, held while a copy
// is decided; the list of links is guarded by the module's state lock.
//
// Stored forms (after the module part):
//     link, schema 2    byte 2; int32 gate time, direction time; int32 count; per link source,
//                       target references and a bool bidirectional
//                       (schema 1: no times; schema 0: one parameter array read as pairs)
//     split, schema 0   byte 0; the parameter array
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "ember/ember_container.h"
#include "gadgets/gadget_parameter.h"
#include "modules/module.h"

class CModule_ParameterLink : public CModule
{
    MV_DECLARE_SERIAL(CModule_ParameterLink)

public:
    static constexpr uint8_t kSchema = 2;
    static constexpr int kLinkCount = 4;

    /// Who leads a link.
    enum EDirection : int32_t
    {
        eeIdle = 0,
        eeSourceLeads = 1,
        eeTargetLeads = 2,
    };

    struct SLinkEntry
    {
        explicit SLinkEntry(CComponent* owner) : source(owner, eeComponentPointer_Watch), target(owner, eeComponentPointer_Watch) {}

        std::mutex lock;
        std::shared_ptr<CTimeline_Timer> directionTimer;
        std::shared_ptr<CTimeline_Timer> gateTimer;
        CComponentPointer<CGadget_Parameter> source;
        CComponentPointer<CGadget_Parameter> target;
        std::string sourceText;  // the entry's lock
        std::string targetText;  // the entry's lock
        int32_t direction = eeIdle;  // the entry's lock
        bool bidirectional = false;

        /// Both ends set and not the same parameter.
        bool IsActive() const;
    };

    CModule_ParameterLink();
    explicit CModule_ParameterLink(CCommissioner* commissioner);
    ~CModule_ParameterLink() override;

    void Serialize(CArchive& ar) override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;

    /// The list made four long; link `index` (0..3) set with direction idle.
    void SetLink(int index, CGadget_Parameter* source, CGadget_Parameter* target, bool bidirectional);
    std::vector<std::shared_ptr<SLinkEntry>> GetLinks() const;
    void SetTimes(int32_t gateMs, int32_t directionMs);
    int32_t GetGateTime() const { return m_GateTime; }
    int32_t GetDirectionTime() const { return m_DirectionTime; }

private:
    void Pull(SLinkEntry& link, uint32_t kind);
    void OneWayStep(int index, SLinkEntry& link, CGadget_Parameter* changed);
    void TwoWayStep(int index, SLinkEntry& link, CGadget_Parameter* changed);
    /// Copies the leading side to the other at a gate's end when its value moved.
    void GateEnd(int index, SLinkEntry& link);
    /// Copies `from` to `to`, records the text and opens the gate; with the debug flag on writes
    /// the value line with `decoration` (" [Gated]" or empty).
    void Copy(int index, SLinkEntry& link, bool sourceLeads, const char* decoration);
    void ScheduleLinkTimer(std::shared_ptr<CTimeline_Timer>& timer, int index, const char* name, int32_t ms);
    std::string Header() const;
    /// The line to the daily log and the trace.
    void Report(const std::string& line) const;

    int32_t m_GateTime = 100;
    int32_t m_DirectionTime = 500;
    std::vector<std::shared_ptr<SLinkEntry>> m_Links;  // state lock
};

class CModule_ParameterSplit : public CPublishedModule
{
    MV_DECLARE_SERIAL(CModule_ParameterSplit)

public:
    static constexpr uint8_t kSchema = 0;

    CModule_ParameterSplit();
    explicit CModule_ParameterSplit(CCommissioner* commissioner);
    ~CModule_ParameterSplit() override;

    void Serialize(CArchive& ar) override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer) override;

    /// Empties the array of controlled parameters.
    void RemoveAllParameters();
    void SetParameter(int index, CGadget_Parameter* parameter);
    CGadget_Parameter* GetParameter(int index) const;
    int GetParameterCount() const;

private:
    /// PRIVATE 1 "Value" described and valued from the first parameter.
    std::unique_ptr<CGlow_Parameter> BuildValue(CGadget_Parameter& first) const;
    std::vector<CGadget_Parameter*> Parameters() const;

    CComponentPointerArray<CGadget_Parameter> m_Parameters{this, eeComponentPointer_Watch, false};  // state lock
};
