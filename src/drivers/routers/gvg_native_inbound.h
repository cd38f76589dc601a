// CSerial_XSwitch_GVG_BasicNative_Inbound: the system as a Grass Valley Native (Series 7000)
// router for an outside controller, protocol key "X-Switch-SMS7000NPi". Driver layers 0..7 are
// the protocol's levels; the driver never polls and sends nothing unasked but acknowledgements.
//
//     "BK\tN" / "T" / "t" / "R"   "KB\tN\tTQZ", "KB\tT\tMorvantis", "KB\tt\tGVG - Basic Native",
//                                 "KB\tR\tRx"
//     "QJ\t<d>" / "Qj\t<d>"       one status ("JQ" long, "jQ" short) of that destination
//     "QJ" / "Qj"                 a status per destination, then "ER\t00"
//     "TI\t<d>\t<s>[\t<level>]"   take: a crosspoint report per served level, no answer
//
// Frames are comm/soh_frame.h; each valid frame is acknowledged (ACK), a bad checksum is not.
// A level is served when its driver layer is bound and, over a network, the peer's address is
// the level's "Layer-%02d/Local IP Filter"; on a serial line every bound level is served.
//
// Threads: ReceiveByte (I/O thread) under the item lock owns the decoder; the filters are
// loaded at document attach and read by the receive path (atomics).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/soh_frame.h"
#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_GVG_BasicNative_Inbound : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_GVG_BasicNative_Inbound)

public:
    static constexpr int kLevelCount = 8;
    /// Destinations a full query walks at most (four hex digits).
    static constexpr int32_t kDestinationLimit = 0x10000;

    CSerial_XSwitch_GVG_BasicNative_Inbound();
    ~CSerial_XSwitch_GVG_BasicNative_Inbound() override;

    void ReceiveByte(uint8_t byte) override;
    /// Base handling, then the level filters from "Layer-%02d/Local IP Filter".
    void OnDocumentAttached() override;
    /// The engine's takes are refused: the state comes from the clients.
    bool SetCrosspoint(int target, int source, int layer) override;

    /// The frame of a message: its text, the TAB separator and the checksum.
    static std::string Frame(std::string_view text, bool moreFollows);
    uint32_t GetLevelFilter(int level) const { return m_Filters[static_cast<size_t>(level)].load(); }
    /// The status text of a destination for the client at `client` (0: serial); empty when no
    /// served level has a source. Long form "JQ", short form "jQ".
    std::string StatusText(int32_t destination, uint32_t client, bool shortForm);

private:
    /// The peer's IPv4 address, 0 without a network connection.
    uint32_t ClientAddress() const;
    bool IsServed(int level, uint32_t client);
    void HandleMessage(std::string_view text);
    void AnswerQuery(const std::vector<std::string_view>& fields, uint32_t client, bool shortForm);
    void HandleTake(const std::vector<std::string_view>& fields, uint32_t client);
    void Send(std::string_view text, bool moreFollows);
    void TraceFrame(const char* direction, std::string_view text, char colour);

    soh_frame::Decoder m_Decoder;
    std::array<std::atomic<uint32_t>, kLevelCount> m_Filters{};
};
