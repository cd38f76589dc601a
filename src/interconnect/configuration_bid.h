// The configuration bid: every server of a zone runs the configuration activated last. A
// server item offers its configuration's identity (322); a partner link compares the offer
// with the configuration loaded here and with the best offer seen (the bid), fetches the file
// of an accepted offer (323/324), stores it as "MultiServer.zez" and loads it with the offer's
// activation time and origin.
//
//     offer --activation 0--> ignored
//           --local activation >= offer's--> same identity: start synchronisation (305)
//                                            else: keep the local configuration
//           --offer's activation <= bid time--> "Bid Ignored"
//           --else--> accepted: bid time, origin, winner, 1000 ms until 323
//     file (324) --activation != bid time--> ignored (a late answer)
//                --written to a temporary file and renamed--> loaded; a file that does not
//                  carry the offered identity is not loaded; a failed write keeps the running
//                  configuration
//
// Identity record of 322 (64 bytes, little-endian):
//
//     0 u32 10 | 4 reserved | 8 u64 activation time | 16 u64 stored time | 24 GUID identity |
//     40 u32 revision | 44 origin, ANSI, NUL-ended, at most 15 characters | 60 reserved
//
// One bid per process (GetConfigurationBid); tests make their own with a fake host. Offers
// arrive on I/O threads, the countdown runs on the "Timer" thread; both hold the bid lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/guid.h"

/// The fields of a 322 identity record.
struct SConfigurationOffer
{
    uint64_t activationTime = 0;
    uint64_t storedTime = 0;
    platform::Guid identity;
    uint32_t revision = 0;
    std::string origin;  // UTF-8
};

inline constexpr size_t kConfigurationIdentifierBytes = 64;
inline constexpr uint32_t kConfigurationIdentifierVersion = 10;
/// The received configuration's file name, in the "Configurations" folder.
inline constexpr char kMultiServerFileName[] = "MultiServer.zez";

std::vector<uint8_t> BuildConfigurationIdentifier(const SConfigurationOffer& offer);
/// Nothing for a block shorter than 64 bytes.
std::optional<SConfigurationOffer> ParseConfigurationIdentifier(const uint8_t* data, size_t length);

/// What the bid needs of the configuration side; the default host is the document's.
class IConfigurationBidHost
{
public:
    struct SLoaded
    {
        platform::Guid identity;
        uint64_t activationTime = 0;
    };
    virtual ~IConfigurationBidHost() = default;
    /// The loaded configuration, or nothing.
    virtual std::optional<SLoaded> GetLoadedConfiguration() = 0;
    /// Where "MultiServer.zez" is stored.
    virtual std::filesystem::path GetConfigurationsFolder() = 0;
    /// Hands the stored file to the next load with the offer's activation, origin and identity.
    virtual void LoadReceivedConfiguration(const std::filesystem::path& file, uint64_t activationTime,
                                           const std::string& origin, const platform::Guid& identity) = 0;
};

class CConfigurationBid
{
public:
    static constexpr uint32_t kRequestDelayMs = 1000;

    enum class EOffer
    {
        eeIgnored,     // short, or activation 0
        eeStartSync,   // the same configuration runs here: send 305 "0,1"
        eeKeptLocal,   // the local configuration is as new or newer
        eeBidIgnored,  // not newer than the current bid
        eeAccepted,    // 323 follows after kRequestDelayMs
    };
    enum class EFile
    {
        eeIgnored,      // no block, a bad text, or not the current bid
        eeStoreFailed,  // the file could not be written: nothing loads
        eeLoading,      // stored; the load is requested
    };

    /// Null host: the document's.
    explicit CConfigurationBid(IConfigurationBidHost* host = nullptr);

    /// A 322 block received by `link` (named `linkName` in the trace).
    EOffer OnOffer(const void* link, const std::string& linkName, const uint8_t* block, size_t length);
    /// The winning link's tick: true once the countdown ran out (send 323; not rearmed).
    bool TickRequest(const void* link, uint32_t elapsedMs);
    /// A 324 message: its text ("%016llx,%016llx": stored time, activation time) and block.
    EFile OnFile(const void* link, std::string_view text, const uint8_t* block, size_t length);
    /// The user closed the configuration or the application: offers activated before now are
    /// ignored from now on.
    void ResetBidTime();
    /// The winning link is gone: the bid starts over.
    void OnLinkDestroyed(const void* link);

    uint64_t GetBidTime() const;
    const void* GetWinner() const;
    uint32_t GetCountdown() const;

private:
    IConfigurationBidHost& Host();

    IConfigurationBidHost* m_pHost;
    mutable std::mutex m_Lock;
    uint64_t m_BidTime = 0;
    const void* m_pWinner = nullptr;
    uint32_t m_Countdown = 0;
    std::string m_Origin;
    platform::Guid m_OfferedIdentity;
};

/// The process's bid.
CConfigurationBid& GetConfigurationBid();
/// ResetBidTime of the process's bid (the configuration close and the application's exit).
void ResetBidTime();
