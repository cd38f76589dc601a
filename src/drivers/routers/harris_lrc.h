// CSerial_XSwitch_Harris_LRC: router driver for the Harris LRC protocol. Protocol key
// "X-Switch-Harris-LRC".
//
// Every message is ASCII text from "~" to a backslash: keyword, one mark character, then
// parameters separated by ";", each a name, a type mark ("#" numbers, "$" or "&" texts) and
// its values in braces, separated by ",", a value optionally followed by "." and a qualifier:
//
//     ~XPOINT:D${MON 1};S${CAM 2};U#{7}\        take (U: the "UserID" setting, when not 0)
//     ~XDISCONNECT:D${MON 1}\                   disconnect
//     ~XPOINT!D${MON 1.V};S${CAM 2}\            the router reports a crosspoint
//
// Channels, destinations and sources are known by name; the shared mapping file
// (harris_lrc_mapping.h) numbers them: channel = driver layer, destination = target, source =
// source (0 = disconnected).
//
// Start-up and supervision (one tick):
//
//     connect -> "~PROTOCOL?Q${NAME}\" -> PROTOCOL answer -> "~CHANNELS?\", "~SRC?Q${CHANNELS}\",
//         "~DEST?Q${CHANNELS}\" (while their answers are pending), "~XPOINT?\" (first time, running)
//     every message: valid, silence countdown 10 s, poll countdown 5 s
//     silence countdown runs out: lost (once); SRC, DEST and XPOINT asked again
//     poll countdown runs out: ~PROTOCOL?Q${NAME}\ every 5 s
//     DBCHANGE: CHANNELS, SRC and DEST pending, protocol query
//
// Threads: ReceiveByte and OnTick run under the item lock; SetCrosspoint comes from the
// "Requests" thread and reads the user id (atomic) and the mapping, whose creation and every
// use is under the mapping lock (taken after the item lock, never before).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comm/line_assembler.h"
#include "drivers/routers/harris_lrc_mapping.h"
#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_Harris_LRC : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Harris_LRC)

public:
    using MappingFile = CSerial_XSwitch_Harris_LRC_MappingFile;
    using Mapping = CSerial_XSwitch_Harris_LRC_Mapping;

    static constexpr int kLayerCount = 16;
    static constexpr char kMessageStart = '~';
    static constexpr char kMessageEnd = '\\';
    /// Largest message kept, from "~" up to the backslash; longer ones are dropped.
    static constexpr std::size_t kMaxMessage = 4095;
    static constexpr uint32_t kSilenceTimeoutMs = 10000;
    static constexpr uint32_t kFirstPollMs = 3000;
    static constexpr uint32_t kPollIntervalMs = 5000;

    /// Keywords, in the order they are tried.
    enum class EKeyword : int
    {
        XPoint = 0,
        Lock = 1,
        Protect = 2,
        Channels = 3,
        Dest = 4,
        Src = 5,
        DbChange = 6,
        Protocol = 7,
        XSalvo = 8,
    };

    /// One parameter of a received message.
    struct Parameter
    {
        enum EType : int32_t
        {
            eNumbers = 0,  // "#"
            eText = 1,     // "$"
            eText2 = 2,    // "&"
        };
        std::string name;
        int32_t type = eNumbers;
        std::vector<std::pair<int32_t, int32_t>> numbers;
        std::vector<std::pair<std::string, std::string>> texts;  // name, qualifier

        /// "name" mark "{" values "}"; nullopt for a token without "{" (or starting with it) or
        /// with an unknown type mark.
        static std::optional<Parameter> Parse(std::string_view token);
        void AddValue(std::string_view piece);
    };

    /// A received message: keyword and parameters.
    struct Message
    {
        EKeyword keyword = EKeyword::XPoint;
        std::vector<Parameter> parameters;
    };
    /// The text from "~" up to, not including, the backslash; nullopt for an unknown keyword.
    static std::optional<Message> ParseMessage(std::string_view text);

    CSerial_XSwitch_Harris_LRC();
    ~CSerial_XSwitch_Harris_LRC() override;

    // ---- CSerial_AdminItem / CSerial_XSwitch overrides -----------------------------------------
    /// Collects a message from "~" up to the backslash and handles it.
    void ReceiveByte(uint8_t byte) override;
    /// Mapping save check, silence supervision, polling, new configurations.
    void OnTick(uint32_t elapsedMs) override;
    /// Registers the router interface, reads "UserID".
    void Initialize() override;
    /// Sends the protocol query.
    void OnConnected() override;
    /// Reloads the bindings, reads (or stores) "Disconnect Source", asks for the crosspoints.
    void OnDocumentAttached() override;
    /// Sends the take (source 0: the disconnect) by name; false when the mapping does not know
    /// the layer, target or source, or a name cannot travel in a message.
    bool SetCrosspoint(int target, int source, int layer) override;

    // ---- for tests -----------------------------------------------------------------------------
    /// The mapping, opened on first need; null when "Mapping Identifier" is refused.
    Mapping* GetMapping();
    /// Handles one message (from "~", without the backslash).
    void HandleMessage(std::string_view text);
    bool IsChannelsQueryPending() const { return m_bChannelsPending; }
    bool IsSourcesQueryPending() const { return m_bSourcesPending; }
    bool IsDestinationsQueryPending() const { return m_bDestinationsPending; }
    bool IsCrosspointQueryPending() const { return m_bCrosspointPending; }
    int32_t GetUserId() const { return m_UserId.load(); }
    int32_t GetDisconnectSource() const { return m_DisconnectSource; }
    uint32_t GetPollCountdown() const { return m_PollCountdown; }
    uint32_t GetSilenceCountdown() const { return m_SilenceCountdown; }

private:
    void SendText(const std::string& text);
    void SendProtocolQuery();
    void SendCrosspointQuery();
    void DispatchMessage(const Message& message);
    void OnProtocolMessage();
    void OnCrosspointMessage(const std::vector<Parameter>& parameters);
    void OnChannelsMessage(const std::vector<Parameter>& parameters);
    /// DEST and SRC answers: learns every named destination (source) on its channels.
    void OnSignalsMessage(const std::vector<Parameter>& parameters, bool sources);
    std::string Suffix() const;

    std::unique_ptr<Mapping> m_pMapping;  // mapping lock
    bool m_bMappingRefused = false;       // mapping lock
    bool m_bChannelsPending = true;
    bool m_bSourcesPending = true;
    bool m_bDestinationsPending = true;
    line_frame::LineAssembler m_Assembler{{kMessageStart, kMessageEnd, kMaxMessage}};
    uint32_t m_PollCountdown = kFirstPollMs;
    uint32_t m_SilenceCountdown = kSilenceTimeoutMs;
    int32_t m_DisconnectSource = -1;
    std::atomic<int32_t> m_UserId{0};
    bool m_bCrosspointPending = true;
};
