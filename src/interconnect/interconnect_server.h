// CSerial_InterconnectServer: the item of one connection the interconnect listener accepted.
// It serves a person at a terminal (console mode) and, after "Request Interconnect", the
// partner link of another instance (partner mode, for good):
//
//     console  --"Request Interconnect" [nonce]--> partner, not authorised
//              --"quit", 20 s / 600 s without a line, close--> gone
//     partner, not authorised --103 from a registered zone server (or with the key's proof)-->
//              authorised: 300 -> 322, 323 -> 324, 305/308 sync on/off
//     bad partner line (no number, number 0), a refused block, a failed proof --> 101, closed
//
// In console mode texts go out in code page 1250, in partner mode in UTF-8. The item is a
// router driver so that it is listed as a router (console mode echoes offered crosspoints as
// 200 lines) and, through its own part, as a dispatch interface (412 blocks, partner mode).
//
// Threads: bytes on an I/O thread and ticks on the "Timer" thread under the item lock;
// Dispatch on the "Timer" thread; every write holds the output lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/communication_service.h"
#include "drivers/routers/xswitch.h"
#include "interconnect/dispatch_part.h"
#include "interconnect/interconnect_wire.h"

/// The server item's line and block reader: console escape sequences, backspace, "%d,%d,%d;"
/// block headers; no I/O.
class CInterconnectServerReader
{
public:
    static constexpr size_t kLineLimit = 4094;
    static constexpr size_t kEscapeLimit = 31;

    enum class EResult
    {
        eeNeedMore,
        eeLine,       // GetLine complete, no block
        eeBlock,      // GetLine and TakeBlock complete
        eeBadLine,    // partner mode: a line without number or with number 0
        eeRefused,    // a block header out of range (GetRefusal)
        eeBackspace,  // the last byte was taken back: echo " \b"
        eeEscape,     // an escape sequence "[<letter>" ended: GetEscapeLetter
    };

    EResult Feed(uint8_t byte, bool console);
    /// Feeds until a result other than eeNeedMore; returns the bytes taken.
    size_t Feed(const uint8_t* data, size_t length, bool console, EResult& result);

    const std::string& GetLine() const { return m_Message; }
    std::vector<uint8_t> TakeBlock() { return std::move(m_Block); }
    const std::string& GetRefusal() const { return m_Refusal; }
    char GetEscapeLetter() const { return m_EscapeLetter; }
    /// The line being typed (console history recall replaces it).
    std::string& CurrentLine() { return m_Line; }
    void Reset();

private:
    EResult EndLine(bool console);

    std::string m_Line;
    CInterconnectBlockCollector m_Collector;
    std::string m_Message;
    std::vector<uint8_t> m_Block;
    bool m_bEscape = false;
    std::string m_Escape;
    char m_EscapeLetter = 0;
    std::string m_Refusal;
};

class CSerial_InterconnectServer : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_InterconnectServer)

public:
    /// Console deadlines after the banner and after every line (ms).
    static constexpr uint64_t kBannerDeadlineMs = 20000;
    static constexpr uint64_t kLineDeadlineMs = 600000;
    /// Longest wait of a disconnect for its last line to be written (ms).
    static constexpr uint64_t kCloseWaitMs = 1000;

    enum EMode : int32_t
    {
        eeMode_Console = 0,
        eeMode_Partner = 1,
    };

    /// A console command: the line starts, without regard to case, with `text` over `count`
    /// characters.
    struct SConsoleCommand
    {
        std::string text;
        size_t count = 0;
        std::function<void(CSerial_InterconnectServer& item, const std::string& line)> action;
    };
    /// Adds a command after the built-in "quit" and "Request Interconnect" (the service
    /// console's commands).
    static void AddConsoleCommand(SConsoleCommand command);
    /// Who may use the added commands (by the peer's IPv4 address, host order); without a rule
    /// everybody. A refused peer gets "403; Console not permitted for %s\r\n".
    static void SetConsoleAccess(std::function<bool(uint32_t address)> allowed);
    /// Refused commands are traced once a minute per peer address (the first at once, then one
    /// line with the number of those since); says the counts of the minutes that are over
    /// (every count when `all`). The items' ticks and the zone manager's timer call it.
    static void FlushConsoleRefusals(bool all = false);

    /// Lines the console history holds at most before the next one is added.
    static constexpr size_t kHistoryLimit = 32;
    /// Deadline of the console after a long report (ms).
    static constexpr uint64_t kReportDeadlineMs = 1800000;

    /// A partner-mode message of an authorised partner (state synchronisation: 333, 335).
    using MessageHandler = std::function<void(CSerial_InterconnectServer& item, const std::string& line,
                                              std::vector<uint8_t>& block)>;
    static void SetMessageHandler(uint32_t number, MessageHandler handler);

    /// The dispatch interface part: engine messages for the partner.
    using XIInterface_Dispatch = TInterconnectDispatchPart<CSerial_InterconnectServer>;

    CSerial_InterconnectServer();
    /// Leaves the dispatch list and waits for a write in progress.
    ~CSerial_InterconnectServer() override;

    // ---- overrides ------------------------------------------------------------------------------
    void Initialize() override;
    /// Clears the line state and starts the 20 s deadline; the banner goes out once the
    /// socket is open.
    void InitCommunication() override;
    /// The banner: an empty line, then "100; Morvantis Server, <version>".
    void OnConnected() override;
    size_t ReceiveBlock(const uint8_t* data, size_t length) override;
    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    void OnDocumentAttached() override;
    void OnDocumentModified() override;
    void OnDocumentDetached() override;
    /// The connection closed: the item terminates itself.
    void OnClose() override;
    bool SetCrosspoint(int target, int source, int layer) override;
    CInterface_Dispatch* QueryDispatchInterface() override;

    // ---- output (under the output lock) ----------------------------------------------------------
    void SendText(std::string_view text);
    void SendNumbered(uint32_t number, std::string_view text);
    /// Header always in UTF-8; nothing for length 0.
    void SendBlock(uint32_t number, std::optional<std::string_view> text, const uint8_t* data, size_t length);
    /// "101; Disconnecting"; the connection closes on the next tick once the line is out (at the
    /// latest after kCloseWaitMs). Nothing more is read meanwhile.
    void Disconnect();
    bool IsClosing() const { return m_bClosing.load(); }
    /// The dispatch part's call: in partner mode, to an authorised partner, a block of `kind`
    /// with the text "Dispatch".
    void DispatchToPartner(uint32_t kind, const uint8_t* data, size_t length);

    int32_t GetMode() const { return m_Mode.load(); }
    bool IsAuthorised() const { return m_bAuthorised.load(); }
    bool IsSyncOn() const { return m_bSyncOn.load(); }
    /// The activity deadline on the millisecond clock (0 none).
    uint64_t GetActivityDeadline() const { return m_ActivityDeadline; }
    /// A console command holds the connection open for `ms` from now (item lock).
    void HoldConsoleFor(uint64_t ms);
    /// The console history, oldest first (item lock).
    const std::vector<std::string>& GetHistory() const { return m_History; }
    /// A reply sent later from another thread (a name resolved off the I/O thread): the text goes
    /// out while the item lives and is dropped afterwards.
    std::function<void(const std::string& text)> LaterReply();

    /// Sends the configuration's identity record (322), or its reason not to.
    void Send_ConfigIdentifier();
    /// Sends the stored copy of the running configuration (324).
    void Send_MultiServerConfig();

    // ---- state publication (state_publication.cpp) -------------------------------------------
    /// Fills the change queue when it is made: a tombstone marker, then every changed object of
    /// the published classes newer than the watermark, newest first.
    void CollectChangedObjects() override;
    /// One 332 block of the change queue (fewer than 512 units before the last entry).
    void Send_ChangedObjects();
    /// 305: sync on, watermark 0, the change queue dropped (collected again on the next tick).
    void Received_StartSync(std::string_view payload);
    /// 333: the requested objects as 334 blocks of about 10000 units; nothing for another
    /// configuration or only unknown references.
    void Received_StateRequest(std::string_view payload, const std::vector<uint8_t>& block);
    /// 335: the GPI and GPO tables.
    void Send_GpioStates();
    uint64_t GetChangeWatermark() const { return m_ChangeWatermark; }

protected:
    /// The peer's IPv4 address (host order), 0 without a TCP transport.
    virtual uint32_t GetPeerAddress() const;

private:
    void Deliver(CInterconnectServerReader::EResult result);
    void ProcessLine(const std::string& line, std::vector<uint8_t> block);
    void ProcessConsoleLine(const std::string& line);
    void ProcessInterconnectMessage(const std::string& line, std::vector<uint8_t>& block);
    void EnterPartnerMode(const std::string& line);
    void Authorise(std::string_view payload);
    std::string Encode(std::string_view text) const;
    /// The banner, once: before anything else the item sends.
    void SendBannerOnce();
    void AddHistory(const std::string& line);
    void BrowseHistory(char letter);

    /// The item as later replies see it: null once it is destroyed.
    struct SReplyTarget
    {
        std::mutex lock;
        CSerial_InterconnectServer* item = nullptr;
    };

    std::mutex m_OutputLock;
    XIInterface_Dispatch m_xDispatch{*this};
    CInterconnectServerReader m_Reader;  // item lock
    uint64_t m_LastIdentityTime = 0;     // item lock
    uint64_t m_ActivityDeadline = 0;     // item lock
    std::atomic<bool> m_bAuthorised{false};
    std::atomic<bool> m_bSyncOn{false};
    std::atomic<int32_t> m_Mode{eeMode_Console};
    std::atomic<bool> m_bBannerSent{false};
    std::atomic<bool> m_bClosing{false};
    std::atomic<uint64_t> m_CloseDeadline{0};
    std::vector<std::string> m_History;  // item lock
    size_t m_HistoryCursor = 0;          // item lock; 0 not browsing, n the n-th newest
    std::shared_ptr<SReplyTarget> m_pReplyTarget = std::make_shared<SReplyTarget>();
    uint64_t m_ChangeWatermark = 0;    // item lock: newest change serial collected
    uint64_t m_LastTombstoneTime = 0;  // item lock: newest tombstone sent
    std::string m_PeerNonce;  // keyed zones: the link's nonce and this item's own
    std::string m_Nonce;
};
