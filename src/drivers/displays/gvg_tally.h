// CSerial_Tally_GVG_EthernetTally ("GVG-Ethernet-Tally"): the tally service of a Grass Valley
// production switcher over TCP. The switcher pushes XML messages "<ETP>...</ETP>" (each followed
// by a NUL) describing its suites, their VPEs ("ME" mixers and other effects), which VPE inputs
// contribute to which outputs, which logical source feeds each VPE input, the logical and
// engineering source maps and which logical source each physical output shows. From that model
// and the per-output enable GPOs the driver works out, for two suites and three colours, which
// physical and logical inputs are on air, and requests one GPI input per input, suite and colour.
//
//     not authenticated --Authentication "GV Ethernet Tally"--> authenticated (heartbeat 10 s)
//         ^  (request repeated every 15 s while nothing was ever received)       |
//         +------------------ 15 s without a received message ------------------+
//
// Tally bits: suite 1 red, green, yellow = bits 0, 1, 2; suite 2 = bits 16, 17, 18.
//
// The calculation: every shown physical output lends its enable mask to its logical source;
// a source lends its bits onwards along its video source (a logical source, an engineering
// source, a VPE output through its contributing inputs, recursively) down to physical input
// connectors; bits only grow, so the walk ends.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/read_write_lock.h"
#include "drivers/routers/xswitch.h"

namespace pugi {
class xml_node;
}

class CSerial_Tally_GVG_EthernetTally : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_Tally_GVG_EthernetTally)

public:
    static constexpr int kSuites = 2;
    static constexpr int kColours = 3;
    static constexpr uint32_t kSupervisionMs = 15000;
    static constexpr uint32_t kRetryMs = 2000;
    static constexpr uint32_t kHeartbeatMs = 10000;
    /// A message longer than this never closes: the buffer is dropped.
    static constexpr size_t kMaxMessageBytes = 4 * 1024 * 1024;
    /// Suites, IDs and VPE indexes beyond these are refused (they would size the tables).
    static constexpr int32_t kMaxSuite = 64;
    static constexpr int32_t kMaxSourceId = 65535;
    static constexpr int32_t kMaxVpeIndex = 1023;
    static constexpr int32_t kMaxCount = 65536;

    /// Kind of a source address.
    enum EKind : int32_t
    {
        eeKind_Logical = 0,
        eeKind_Engineering = 1,
        eeKind_Connector = 2,
    };

    struct SourceAddress
    {
        int32_t kind = eeKind_Logical;
        int32_t number = -1;
        bool IsValid() const { return number >= 0; }
        /// "---", "nc", "log:%03d", "eng:%03d" or "bnc:%03d".
        std::string Text() const;
    };

    class Suite;

    class TallyEntry
    {
    public:
        virtual ~TallyEntry() = default;
        virtual std::string Describe() const = 0;
        virtual SourceAddress GetVideoSource() const = 0;
        virtual SourceAddress GetKeySource() const = 0;

        uint32_t bits = 0;
        bool touched = false;
    };

    class LogicalSource : public TallyEntry
    {
    public:
        std::string Describe() const override;
        SourceAddress GetVideoSource() const override { return video; }
        SourceAddress GetKeySource() const override { return key; }

        int32_t suiteIndex = 0;
        int32_t id = 0;
        std::string name;
        SourceAddress video;
        SourceAddress key;
        std::string vpeName;
        std::string vpeOutputName;
    };

    class EngineeringSource : public TallyEntry
    {
    public:
        std::string Describe() const override;
        SourceAddress GetVideoSource() const override { return {eeKind_Connector, videoConnector}; }
        SourceAddress GetKeySource() const override { return {eeKind_Connector, keyConnector}; }

        int32_t id = 0;
        std::string name;
        int32_t videoConnector = -1;
        int32_t keyConnector = -1;
        bool fixed = false;
    };

    struct PhysicalOutput
    {
        int32_t output = 0;
        int32_t suiteIndex = 0;
        int32_t logicalSource = 0;
    };

    class Vpe
    {
    public:
        explicit Vpe(const CSerial_Tally_GVG_EthernetTally& owner) : m_Owner(owner) {}
        virtual ~Vpe() = default;
        virtual int32_t LookupInput(const std::string& name) const = 0;
        virtual int32_t LookupOutput(const std::string& name) const = 0;

        uint32_t GetContribution(int32_t output) const;
        void SetContribution(int32_t output, uint32_t mask);
        void ClearContributions() { m_Contributions.clear(); }
        int32_t GetInputSource(int32_t input) const;
        void SetInputSource(int32_t input, int32_t id);

    protected:
        const CSerial_Tally_GVG_EthernetTally& m_Owner;

    private:
        std::vector<int32_t> m_InputSources;
        std::vector<uint32_t> m_Contributions;
    };

    class Suite
    {
    public:
        explicit Suite(int32_t index) : m_Index(index) {}
        int32_t GetIndex() const { return m_Index; }
        std::shared_ptr<LogicalSource> GetSource(int32_t id) const;
        void SetSource(int32_t id, std::shared_ptr<LogicalSource> source);
        void RemoveSources() { m_Sources.clear(); }
        Vpe* FindVpe(const std::string& name) const;
        void SetVpe(const std::string& name, std::unique_ptr<Vpe> vpe) { m_Vpes[name] = std::move(vpe); }

    private:
        int32_t m_Index;
        std::vector<std::shared_ptr<LogicalSource>> m_Sources;
        std::unordered_map<std::string, std::unique_ptr<Vpe>> m_Vpes;
    };

    CSerial_Tally_GVG_EthernetTally();

    void LoadSettings() override;
    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// Sends the authentication request, then loads the settings.
    void OnConnected() override;
    void OnDocumentAttached() override;

    /// Parses one whole message (the text between and with "<ETP>" and "</ETP>").
    void HandleMessage(const std::string& text);
    /// The tally calculation (a document must be attached).
    void RunTallyCalculation();

    bool IsAuthenticated() const { return m_bAuthenticated; }
    bool IsUpdatePending() const { return m_bUpdatePending; }
    int32_t GetSignalBase(int suite, int colour) const { return m_SignalBases[Slot(suite, colour)]; }
    int32_t GetLogicalInputs() const { return m_LogicalInputs; }
    int32_t GetPhysicalInputs() const { return m_PhysicalInputs; }
    int32_t GetPhysicalOutputs() const { return m_PhysicalOutputs; }
    /// The name maps of the VPE kinds.
    int32_t LookupName(const std::unordered_map<std::string, int32_t>& map, const std::string& name) const;
    const std::unordered_map<std::string, int32_t>& MeInputs() const { return m_MeInputs; }
    const std::unordered_map<std::string, int32_t>& MeOutputs() const { return m_MeOutputs; }
    const std::unordered_map<std::string, int32_t>& EffectInputs() const { return m_EffectInputs; }
    const std::unordered_map<std::string, int32_t>& EffectOutputs() const { return m_EffectOutputs; }

private:
    using Handler = void (CSerial_Tally_GVG_EthernetTally::*)(const pugi::xml_node& message);
    struct SHandler
    {
        const char* name;
        Handler handler;
    };
    static const SHandler kHandlers[];

    static int Slot(int suite, int colour) { return suite * kColours + colour; }
    static uint32_t Bit(int suite, int colour) { return 1u << (16 * suite + colour); }
    void Send(const std::string& request);
    void SendAuthentication();
    Suite* FindSuite(int32_t suiteNumber) const;

    void OnAuthentication(const pugi::xml_node& message);
    void OnSetComplete(const pugi::xml_node& message);
    void OnConfiguration(const pugi::xml_node& message);
    void OnOutputContribution(const pugi::xml_node& message);
    void OnInputContribution(const pugi::xml_node& message);
    void OnLogicalSourceMap(const pugi::xml_node& message);
    void OnEngineeringSourceMap(const pugi::xml_node& message);
    void OnOutputTally(const pugi::xml_node& message);

    bool TraceCalculation() const { return IsTraceOn() && m_bTraceCalculation; }

    int32_t m_ParseState = 0;
    mutable CxReadWriteLockObject m_ModelLock;
    uint64_t m_GpiStamp = ~uint64_t{0};
    std::array<int32_t, kSuites * kColours> m_SignalBases{};
    std::array<int32_t, kSuites * kColours> m_EnableBases{};
    bool m_bAuthenticated = false;
    bool m_bUpdatePending = false;
    uint32_t m_Supervision = kRetryMs;
    uint32_t m_Heartbeat = kHeartbeatMs;
    int32_t m_PhysicalOutputs = 100;
    int32_t m_LogicalInputs = 1000;
    int32_t m_PhysicalInputs = 200;
    bool m_bTraceCalculation = false;
    std::string m_Buffer;
    // The model (m_ModelLock).
    std::vector<std::shared_ptr<Suite>> m_Suites;
    std::vector<std::shared_ptr<PhysicalOutput>> m_Outputs;
    std::unordered_map<int32_t, std::shared_ptr<EngineeringSource>> m_Engineering;
    std::unordered_map<std::string, int32_t> m_MeInputs;
    std::unordered_map<std::string, int32_t> m_MeOutputs;
    std::unordered_map<std::string, int32_t> m_EffectInputs;
    std::unordered_map<std::string, int32_t> m_EffectOutputs;
};
