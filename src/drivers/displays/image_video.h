// The Image Video family ("ImageVideo", "ImageVideo-Harris", "ImageVideo-Penta"): multiviewers
// and monitors that take printable commands, "%" introducing a command letter with its decimal
// arguments, "%Z" ending a command. A display becomes one command through the base's SendText;
// nothing is read from the device.
//
//     generic  %<i>D%1S%1J<text>%16S<g1>=<b0>%16S<g2>=<b1>%16S<g3>=<b2>%Z
//              g1 = i + 1, g2 = i + offset + 1, g3 = i + 2 * offset + 1 (virtual GPIs)
//     Penta    the same with g2 = i + offset + 2, g3 = i + 2 * offset + 3
//     Harris   %<i>D%1S%1J%<l0>C%<l1>C%<l2>C%<l3>C<text>%Z
//              l = 0, 85, 170, 255 for the bit pairs 0-1, 4-5, 8-9, 12-13 of the tally word
//
// A "%" of the display text goes doubled; a "$" stays "$", so a label cannot form a command.
// The generic form also mirrors a range of GPOs to virtual GPIs ("%0D%16S<v>=<0|1>...%Z"), and
// the Penta form publishes seven writable device parameters through the reflection hub.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "drivers/displays/umd_driver.h"
#include "gadgets/reflect_hub.h"

class CSerial_UMD_ImageVideo : public CSerial_UMD
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_ImageVideo)

public:
    static constexpr int32_t kMaxDisplays = 1024;
    static constexpr int32_t kDefaultVgpiOffset = 20;
    static constexpr int32_t kDefaultGpoCount = 16;
    static constexpr int32_t kMaxGpoCount = 256;

    CSerial_UMD_ImageVideo();

    /// The base's tick, then the GPO mirror.
    void OnTick(uint32_t elapsedMs) override;
    void SendDisplay(int32_t index, const std::string& text, uint32_t tally) override;
    void InitializeTallies() override;
    /// "<time> >>> <item> - ImageVideo: <sent text>".
    void TraceSent(const uint8_t* bytes, size_t length) override;
    /// "Base-Outputs", "Base-vGPI", "Outputs" (at most 256) and "VGPI-Offset" (20 when missing).
    void LoadDriverSettings() override;

    /// The display command of the generic form.
    static std::string BuildDisplayCommand(int32_t index, const std::string& text, uint32_t tally, int32_t offset);
    /// The text as the device shows it literally: "%" doubled.
    static std::string EscapeText(const std::string& text);

    int32_t GetVgpiOffset() const { return m_VgpiOffset; }
    int32_t GetMirrorGpoBase() const { return m_MirrorGpoBase; }
    int32_t GetMirrorVgpiBase() const { return m_MirrorVgpiBase; }
    int32_t GetMirrorCount() const { return m_MirrorCount; }

protected:
    /// Sends the GPO states of the range that changed since the last pass.
    void MirrorGpos();

private:
    int32_t m_MirrorGpoBase = -1;
    int32_t m_MirrorVgpiBase = -1;
    int32_t m_MirrorCount = kDefaultGpoCount;
    uint64_t m_GpiGeneration = ~uint64_t{0};
    int32_t m_VgpiOffset = kDefaultVgpiOffset;
    std::array<int32_t, kMaxGpoCount> m_Mirrored;
};

class CSerial_UMD_ImageVideo_Harris : public CSerial_UMD_ImageVideo
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_ImageVideo_Harris)

public:
    void SendDisplay(int32_t index, const std::string& text, uint32_t tally) override;
    void InitializeTallies() override;
    void TraceSent(const uint8_t* bytes, size_t length) override;

    /// The display command with the tally word as four colour levels.
    static std::string BuildDisplayCommand(int32_t index, const std::string& text, uint32_t tally);
};

class CSerial_UMD_ImageVideo_Penta : public CSerial_UMD, public CReflectTarget
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_ImageVideo_Penta)

public:
    static constexpr uint32_t kParameterCount = 7;

    CSerial_UMD_ImageVideo_Penta();
    /// Leaves the hub before the members its requests use go.
    ~CSerial_UMD_ImageVideo_Penta() override;

    void SendDisplay(int32_t index, const std::string& text, uint32_t tally) override;
    void InitializeTallies() override;
    void TraceSent(const uint8_t* bytes, size_t length) override;
    /// "Reflect Identifier" ("Penta <item>" when missing), "VGPI-Offset"; registers the target
    /// under the identifier when it changed.
    void LoadDriverSettings() override;
    /// The monitor sends nothing the driver reads.
    virtual void ParseDisplayMessage(const uint8_t*, size_t) {}

    /// A client's request: deferred to the item's strand, then answered there. A get directory
    /// lists the seven parameters; PRIVATE n { value v } sends parameter n's command for v.
    bool HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response) override;

    /// The display command of the Penta form.
    static std::string BuildDisplayCommand(int32_t index, const std::string& text, uint32_t tally, int32_t offset);
    /// The command of parameter `number` (1..7) for the enumeration entry `value`; empty for
    /// the neutral entry 0 and for a number or value outside the parameter's enumeration.
    static std::string BuildParameterCommand(uint32_t number, int32_t value);
    /// Entries of parameter `number`'s enumeration ("~Select" included); 0 for other numbers.
    static int32_t GetEntryCount(uint32_t number);

    const std::string& GetActiveReflectIdentifier() const { return m_ReflectIdentifier; }
    int32_t GetVgpiOffset() const { return m_VgpiOffset; }

private:
    void AddDirectory(CEmber_Container& response) const;
    void SetParameter(uint32_t number, int32_t value);

    std::string m_ReflectIdentifier;
    int32_t m_VgpiOffset = CSerial_UMD_ImageVideo::kDefaultVgpiOffset;
};
