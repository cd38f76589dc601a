/*
 * Decides which partner's configuration this process takes over, and stores and loads the file
 * once it arrives. OnOffer measures an identity record against the loaded configuration and the
 * best offer so far, and an accepted offer fills the bid fields and starts the countdown.
 * TickRequest runs that countdown for the winning link, and OnFile then accepts a file only while
 * its activation time equals the bid time. That time is what ties offer and file together, so
 * changing it, by a better offer, a reset or the loss of the winner, makes a file still under way
 * stale. The bid fields are guarded by one mutex, which is released while the file is written.
 */
#include "interconnect/configuration_bid.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "app/application.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "document/matrix_document.h"
#include "engine/count_down_timeout.h"
#include "interconnect/wire_bytes.h"
#include "platform/file_util.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"

namespace configuration_bid_detail {

// The origin fills bytes 44 to 59, the last of them kept for the terminating NUL.
constexpr size_t kOriginOffset = 44;
constexpr size_t kOriginBytes = 16;

/// The document's side: the loaded configuration, the program folder, the next load.
class CDocumentBidHost final : public IConfigurationBidHost
{
public:
    std::optional<SLoaded> GetLoadedConfiguration() override
    {
        CDocRef document;
        if (!document.IsValid())
            return std::nullopt;
        CMatrix& root = document->GetMatrix();
        return SLoaded{root.GetConfigurationId(), root.GetActivationTime().GetValue()};
    }
    std::filesystem::path GetConfigurationsFolder() override
    {
        if (CApplication* app = GetApp())
            return app->ProgramPath("Configurations");
        return platform::DataRoot() / "Configurations";
    }
    void LoadReceivedConfiguration(const std::filesystem::path& file, uint64_t activationTime,
                                   const std::string& origin, const platform::Guid& identity) override
    {
        // The pending activation goes in before the reload is requested, so that it is in place
        // when the load starts.
        SetPendingActivation(SPendingActivation{file, activationTime, origin, identity});
        RequestConfigurationReload(&file);
    }
};

CDocumentBidHost& DocumentHost()
{
    static CDocumentBidHost host;
    return host;
}

}  // namespace configuration_bid_detail

std::vector<uint8_t> BuildConfigurationIdentifier(const SConfigurationOffer& offer)
{
    using configuration_bid_detail::kOriginBytes;
    using configuration_bid_detail::kOriginOffset;
    using wire_bytes::PutLittleEndian;
    // The zero fill supplies the reserved bytes and the NUL after the origin; nothing below writes
    // them.
    std::vector<uint8_t> record(kConfigurationIdentifierBytes, 0);
    PutLittleEndian(record, 0, kConfigurationIdentifierVersion, 4);
    PutLittleEndian(record, 8, offer.activationTime, 8);
    PutLittleEndian(record, 16, offer.storedTime, 8);
    const std::array<uint8_t, 16> identity = platform::ToBytes(offer.identity);
    std::memcpy(record.data() + 24, identity.data(), identity.size());
    PutLittleEndian(record, 40, offer.revision, 4);
    // Converted before it is cut: the code page has one byte per character, so the cut cannot
    // split a character as it could in UTF-8. An origin of 20 characters keeps 15, and byte 59
    // stays 0.
    std::string origin = platform::Utf8ToCp1252(offer.origin);
    if (origin.size() > kOriginBytes - 1)
        origin.resize(kOriginBytes - 1);
    std::memcpy(record.data() + kOriginOffset, origin.data(), origin.size());
    return record;
}

std::optional<SConfigurationOffer> ParseConfigurationIdentifier(const uint8_t* data, size_t length)
{
    using wire_bytes::GetLittleEndian;
    if (!data || length < kConfigurationIdentifierBytes)
        return std::nullopt;
    SConfigurationOffer offer;
    offer.activationTime = GetLittleEndian(data, 8, 8);
    offer.storedTime = GetLittleEndian(data, 16, 8);
    std::array<uint8_t, 16> identity{};
    std::memcpy(identity.data(), data + 24, identity.size());
    offer.identity = platform::FromBytes(identity);
    offer.revision = static_cast<uint32_t>(GetLittleEndian(data, 40, 4));
    // The origin need not be NUL-ended: strnlen stops after 16 bytes, so the read stays inside the
    // record.
    const auto* origin = reinterpret_cast<const char*>(data + configuration_bid_detail::kOriginOffset);
    offer.origin = platform::Cp1252ToUtf8(
        std::string_view(origin, ::strnlen(origin, configuration_bid_detail::kOriginBytes)));
    return offer;
}

// The host is kept as a plain pointer and not owned, so it must outlive the bid.
CConfigurationBid::CConfigurationBid(IConfigurationBidHost* host) : m_pHost(host) {}

IConfigurationBidHost& CConfigurationBid::Host()
{
    return m_pHost ? *m_pHost : configuration_bid_detail::DocumentHost();
}

CConfigurationBid::EOffer CConfigurationBid::OnOffer(const void* link, const std::string& linkName,
                                                     const uint8_t* block, size_t length)
{
    const std::optional<SConfigurationOffer> offer = ParseConfigurationIdentifier(block, length);
    if (!offer)
        return EOffer::eeIgnored;
    TracePlain("\vMultiserver Configuration Information: %s - Activated: %s, Stored: %s, by %s\v", linkName.c_str(),
               FormatDateTime(offer->activationTime).c_str(), FormatDateTime(offer->storedTime).c_str(),
               offer->origin.c_str());
    if (offer->activationTime == 0)
        return EOffer::eeIgnored;
    // Held from the comparison to the last bid field, so two offers arriving together are judged
    // one after the other. The host is called under this lock and must not call back into the bid,
    // because std::mutex is not recursive.
    std::lock_guard hold(m_Lock);
    const std::optional<IConfigurationBidHost::SLoaded> loaded = Host().GetLoadedConfiguration();
    // A tie goes to the local side: with 200 loaded, an offer of 200 or 150 ends here and only 201
    // or later goes on to the bid.
    if (loaded && loaded->activationTime >= offer->activationTime)
        return loaded->identity == offer->identity ? EOffer::eeStartSync : EOffer::eeKeptLocal;
    // Equal times are refused too, so when two partners offer the same configuration the first
    // stays the winner. After a bid of 200, an offer of 150 is ignored, while 300 replaces winner,
    // origin and identity and starts the delay afresh.
    if (offer->activationTime <= m_BidTime)
    {
        TracePlain("\vBid Ignored (Current: %s vs Remote: %s)\v", FormatDateTime(m_BidTime).c_str(),
                   FormatDateTime(offer->activationTime).c_str());
        return EOffer::eeBidIgnored;
    }
    m_BidTime = offer->activationTime;
    m_Origin = offer->origin;
    m_pWinner = link;
    m_Countdown = kRequestDelayMs;
    m_OfferedIdentity = offer->identity;
    TracePlain("\vBid Accepted\v");
    return EOffer::eeAccepted;
}

bool CConfigurationBid::TickRequest(const void* link, uint32_t elapsedMs)
{
    std::lock_guard hold(m_Lock);
    // The winner test comes first so that ticks of other links do not use up the countdown, which
    // would otherwise run faster with more links.
    return link && link == m_pWinner && CountDownTimeout(m_Countdown, elapsedMs);
}

CConfigurationBid::EFile CConfigurationBid::OnFile(const void* link, std::string_view text, const uint8_t* block,
                                                   size_t length)
{
    (void)link;
    unsigned long long stored = 0;
    unsigned long long activation = 0;
    // The copy gives sscanf a NUL-ended string, which a string_view does not promise. Two 16-digit
    // numbers and the comma take 33 characters, well within the 64 kept.
    const std::string fields(text.substr(0, 64));
    if (!block || length == 0 || std::sscanf(fields.c_str(), "%llx,%llx", &stored, &activation) != 2)
        return EFile::eeIgnored;
    std::filesystem::path path;
    {
        std::lock_guard hold(m_Lock);
        // Without the test for 0, a text of "0,0" would match the idle state, in which no offer
        // has been accepted.
        if (activation != m_BidTime || m_BidTime == 0)
            return EFile::eeIgnored;  // a late answer to an earlier offer
        path = Host().GetConfigurationsFolder() / kMultiServerFileName;
    }
    TracePlain("\vConfiguration file received: Length=%zu\v", length);
    // Written beside the target and renamed over it: a failed write leaves the old file, and
    // the running configuration stays.
    std::error_code error = platform::EnsureFolder(path.parent_path());
    if (!error)
        error = platform::WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(block), length), 0644);
    if (error)
    {
        TracePlain("\vConfiguration file could not be stored: %08x (%s)\v", static_cast<unsigned>(error.value()),
                   error.message().c_str());
        return EFile::eeStoreFailed;
    }
    TracePlain("\vConfiguration file was successfully stored\v");
    // Stored times count 100 ns ticks, hence the factor 100: 10,000,000 ticks past kUnixEpochTicks
    // make one second past the system clock's epoch. Earlier times become the epoch itself instead
    // of wrapping below zero. A failure here is only traced, and the load still goes ahead.
    if (const std::error_code touched = platform::SetFileModificationTime(
            path, std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                      std::chrono::nanoseconds((stored > kUnixEpochTicks ? stored - kUnixEpochTicks : 0) * 100)))))
        TracePlain("\v%s: stored time not set (%s)\v", path.c_str(), touched.message().c_str());
    // The lock was free during the write, so a better offer, a reset or the loss of the winner may
    // have changed the bid. The stored file then stays on disk but is not loaded.
    std::lock_guard hold(m_Lock);
    if (activation != m_BidTime)
        return EFile::eeIgnored;
    Host().LoadReceivedConfiguration(path, activation, m_Origin, m_OfferedIdentity);
    return EFile::eeLoading;
}

void CConfigurationBid::ResetBidTime()
{
    std::lock_guard hold(m_Lock);
    // Taking the present as the bid time also makes a file requested earlier fail the comparison
    // in OnFile.
    m_BidTime = GetPreciseTime();
}

void CConfigurationBid::OnLinkDestroyed(const void* link)
{
    std::lock_guard hold(m_Lock);
    // Links are compared by address and not dereferenced. Clearing the winner keeps a later link
    // at the same address from being taken for it.
    if (!link || link != m_pWinner)
        return;
    m_BidTime = 0;
    m_Countdown = 0;
    m_pWinner = nullptr;
}

uint64_t CConfigurationBid::GetBidTime() const
{
    std::lock_guard hold(m_Lock);
    return m_BidTime;
}

const void* CConfigurationBid::GetWinner() const
{
    std::lock_guard hold(m_Lock);
    return m_pWinner;
}

uint32_t CConfigurationBid::GetCountdown() const
{
    std::lock_guard hold(m_Lock);
    return m_Countdown;
}

// Constructed at the first call, which the language makes thread-safe for a local static.
CConfigurationBid& GetConfigurationBid()
{
    static CConfigurationBid bid;
    return bid;
}

void ResetBidTime()
{
    GetConfigurationBid().ResetBidTime();
}
