// The contribution tally of Kahuna, Kalypso and Kayenne production switchers on a serial line
// (CSerial_Tally_Kahuna, CSerial_Tally_Kalypso, CSerial_Tally_Kayenne). The switcher reports per
// M/E the source of each bus and which buses feed each M/E output, per output group the sources
// of the physical outputs and whether they are on air, effects-engine states, source labels and a
// periodic status. The driver mirrors this, reports bus selections as crosspoints of driver
// layer 0, and works out per source number and colour (red, green, yellow) whether the source is
// on air, following on-air outputs back through the M/E contributions and their re-entries, and
// requests one GPI input per source and colour.
//
// Framing: Kahuna and Kalypso mark a command by sending its byte (bit 7 set) twice; Kayenne by
// two consecutive bytes with the high nibble F (type in the first's low nibble, n in the
// second's). The message lengths are fixed per command.
//
// The calculation, in counts per source and colour:
//     outputs:    each enabled colour of a (on-air) physical output counts its source
//     re-entries: an M/E output whose re-entry source is counted, or whose enable GPO is set,
//                 counts every source its flag word names; repeated (Kahuna 5, the others 4
//                 passes), so chains of that many re-entries resolve
//     Kahuna:     the effects engines' outputs the same way, with suppress and force GPOs
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/routers/xswitch.h"

class CSerial_Tally_Contribution : public CSerial_XSwitch
{
    MV_DECLARE_DYNAMIC(CSerial_Tally_Contribution)

public:
    static constexpr int kColours = 3;
    static constexpr int kSources = 256;
    static constexpr size_t kBufferSize = 4096;
    static constexpr int kMaxBuses = 15;
    static constexpr int kMaxFlags = 13;
    static constexpr int kMaxMes = 5;
    static constexpr int kOutputsCounted = 48;
    static constexpr uint32_t kRefreshMs = 30000;

    /// The mirror of one M/E: the source of each bus and the flag word of each output.
    struct SMe
    {
        std::array<int32_t, kMaxBuses> buses{};
        std::array<uint16_t, kMaxFlags> flags{};
    };
    struct SOutput
    {
        bool onAir = false;
        int32_t source = 0;
    };

    void LoadSettings() override;
    void OnSerial_Attach() override;
    void OnDocumentAttached() override;
    /// The framing of Kahuna and Kalypso: a command byte sent twice.
    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;

    /// Handles a complete message (its command bytes first).
    void HandleMessage(const uint8_t* bytes, size_t length);
    /// The calculation: counts, then one GPI request per source and colour.
    void Calculate();

    bool IsConnected() const { return m_bConnected; }
    bool IsRefreshWanted() const { return m_bRefreshWanted; }
    const std::string& GetSourceName(int32_t source) const;
    const SMe& GetMe(int m) const { return m_Mes[static_cast<size_t>(m)]; }
    const SOutput& GetOutput(int o) const { return m_Outputs[static_cast<size_t>(o)]; }

    /// What tells the members apart.
    struct SMember
    {
        const char* name;          // "Kahuna", "Kalypso", "Kayenne"
        bool kayenneLayout;        // two-byte commands, 16-bit flag words
        bool timedTraces;          // every line with the time of day (Kahuna), else tally lines only
        int passes;                // re-entry passes
        int32_t writtenSources;    // sources 1..N requested by the calculation
        int32_t offSources;        // sources 1..N switched off when the status stops
        int mes;                   // M/Es
        int buses;                 // buses per M/E
        int flags;                 // flag words per M/E
        int outputs;               // physical outputs in the output table
        size_t meLength;           // bytes of an M/E message
        const char* const* meNames;
        const char* const* busNames;
        const char* const* flagNames;
        const char* outputFormat;  // the output trace: number, source, name, " (OnAir)"
    };
    /// An effects engine of Kahuna and Kalypso: the effect sources 0..7, the contribution bytes
    /// 0..5 and the source numbers of outputs 0..5.
    struct SEngine
    {
        std::array<int32_t, 8> sources{};
        std::array<uint8_t, 6> contributions{};
        std::array<int32_t, 6> outputs{};
        bool operator==(const SEngine&) const = default;
    };
    /// An M/E output that re-enters the switcher.
    struct SReentry
    {
        int flag;          // the flag entry of the M/E output
        int32_t source;    // its re-entry source (-1: none)
        int32_t gpo;       // its enable GPO offset
    };

protected:
    explicit CSerial_Tally_Contribution(const SMember& member);

    // The members' layouts.
    virtual void OnMe(const uint8_t* bytes, size_t length, int n) = 0;
    virtual void OnEffects(const uint8_t* bytes, size_t length, int n) = 0;
    virtual void OnOutputs(const uint8_t* bytes, size_t length, int n) = 0;
    virtual void OnStatus(int n) = 0;
    /// The sources the flag word of M/E `m`'s flag entry names (the keyer byte included).
    virtual std::vector<int32_t> ContributingSources(const SMe& me, int flag) const = 0;
    virtual std::vector<SReentry> Reentries(int m) const = 0;
    /// Kahuna's effects step of one pass; nothing for the others.
    virtual void CountEffects(std::array<std::array<uint32_t, kColours>, kSources>&) {}
    /// A tick with a document: whether its GPI generation moved. Here the mirror counts as
    /// changed (Kalypso, Kayenne); Kahuna calculates.
    virtual void OnGenerationTick(bool changed);
    /// The status stopped: Kahuna restarts its port item (from the work queue, after the tick).
    virtual void OnLinkLost() {}

    // For the members.
    void SetBus(int m, int bus, int32_t source, int32_t target);
    void SetFlags(int m, int flag, uint16_t value, const std::string& text);
    void SetOutput(int o, int32_t source, bool onAir, bool report);
    void SetLabel(const uint8_t* bytes, size_t length);
    void ClearMes();
    /// Reads an effects message (23 bytes) into `engine`, tracing each change: `label` is what
    /// comes before ".S<b>" and ".T<j>" ("DVE1: Effect", "T000: Effect"), `contribution` the
    /// text between ".T<j>" and " = <byte>". Whether anything changed.
    bool ReadEngine(const uint8_t* bytes, SEngine& engine, const std::string& label, const char* contribution);
    void ClearOutputs();
    bool IsGpoSet(int32_t offset, int colour) const;
    int32_t EnableBase(int colour) const { return m_EnableBases[static_cast<size_t>(colour)]; }
    /// A trace line of the member: "<item> - <member>: <text>", with the time of day first
    /// when the member times every line or `timed` is set.
    std::string Line(const std::string& text, bool timed = false) const;
    /// The status handling of Kalypso and Kayenne.
    void CountedStatus();

    const SMember& m_Member;
    std::array<std::string, kSources> m_Names;
    bool m_bRefreshWanted = false;
    int32_t m_StatusCountdown = 50;
    uint32_t m_Supervision = 5000;
    uint32_t m_RefreshTimer = kRefreshMs;
    bool m_bMirrorChanged = false;
    bool m_bCalculationRequested = false;
    bool m_bConnected = false;
    uint64_t m_GpiStamp = ~uint64_t{0};

    // Framing.
    std::array<uint8_t, kBufferSize> m_Buffer{};
    size_t m_Fill = 0;
    size_t m_Expected = 0;
    int32_t m_Previous = -1;

private:
    void ReadSettings();
    void SwitchTallyOff();

    std::array<int32_t, kColours> m_SignalBases{};
    std::array<int32_t, kColours> m_EnableBases{};
    bool m_bUseOnAir = false;
    std::vector<SOutput> m_Outputs;
    std::array<SMe, kMaxMes> m_Mes{};
};

/// Kahuna: four M/Es of 13 buses, two effects engines, 128 outputs, five re-entry passes.
class CSerial_Tally_Kahuna : public CSerial_Tally_Contribution
{
    MV_DECLARE_DYNCREATE(CSerial_Tally_Kahuna)

public:
    CSerial_Tally_Kahuna();
    void OnDocumentAttached() override;

private:
    void OnMe(const uint8_t* bytes, size_t length, int n) override;
    void OnEffects(const uint8_t* bytes, size_t length, int n) override;
    void OnOutputs(const uint8_t* bytes, size_t length, int n) override;
    void OnStatus(int n) override;
    std::vector<int32_t> ContributingSources(const SMe& me, int flag) const override;
    std::vector<SReentry> Reentries(int m) const override;
    void CountEffects(std::array<std::array<uint32_t, kColours>, kSources>& counts) override;
    void OnGenerationTick(bool changed) override;
    void OnLinkLost() override;

    std::array<SEngine, 2> m_Engines{};
};

/// Kalypso: four M/Es of 12 buses, 48 outputs, four passes; effects mirrored only.
class CSerial_Tally_Kalypso : public CSerial_Tally_Contribution
{
    MV_DECLARE_DYNCREATE(CSerial_Tally_Kalypso)

public:
    CSerial_Tally_Kalypso();
    void OnDocumentAttached() override;

private:
    void OnMe(const uint8_t* bytes, size_t length, int n) override;
    void OnEffects(const uint8_t* bytes, size_t length, int n) override;
    void OnOutputs(const uint8_t* bytes, size_t length, int n) override;
    void OnStatus(int n) override { CountedStatus(); (void)n; }
    std::vector<int32_t> ContributingSources(const SMe& me, int flag) const override;
    std::vector<SReentry> Reentries(int m) const override;

    SEngine m_Effects{};
};

/// Kayenne: five M/Es of 15 buses with 16-bit flag words, 48 outputs reported as crosspoints
/// too, four passes.
class CSerial_Tally_Kayenne : public CSerial_Tally_Contribution
{
    MV_DECLARE_DYNCREATE(CSerial_Tally_Kayenne)

public:
    CSerial_Tally_Kayenne();
    void ReceiveByte(uint8_t byte) override;
    void OnDocumentAttached() override;

private:
    void OnMe(const uint8_t* bytes, size_t length, int n) override;
    void OnEffects(const uint8_t* bytes, size_t length, int n) override;
    void OnOutputs(const uint8_t* bytes, size_t length, int n) override;
    void OnStatus(int n) override { CountedStatus(); (void)n; }
    std::vector<int32_t> ContributingSources(const SMe& me, int flag) const override;
    std::vector<SReentry> Reentries(int m) const override;

    /// Per effect output 0..3: source A, source B and the contribution byte.
    std::array<std::array<uint8_t, 3>, 4> m_Effects{};
    int32_t m_Last = -1;
};
