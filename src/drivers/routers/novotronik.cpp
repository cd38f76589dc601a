/*
 * Drives a router over a framed text link: received bytes are collected into frames, frames are
 * parsed into output and input numbers, and the resulting pairs go out as zero-based crosspoint
 * reports. A countdown in OnTick sends the status requests, while status answers and switches
 * re-arm it with their own intervals. m_Cache holds the last known input of each output, so an
 * unchanged status reports nothing. The methods ending in Locked expect m_StateLock to be held and
 * only queue reports, which ReceiveByte delivers once the lock is free.
 */
#include "drivers/routers/novotronik.h"

#include <cstdio>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Novotronik, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Novotronik)

namespace {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr int32_t kNumberLimit = 1000000;

/// The decimal number at `at`, as far as its digits go (0 without any).
int32_t Number(std::string_view text, size_t at)
{
    int32_t value = 0;
    // Clamping after each digit keeps value * 10 inside int32_t however long the digit run is, and
    // it bounds the size ReportLocked can give the cache.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = std::min(value * 10 + (text[at] - '0'), kNumberLimit);
    return value;
}

}  // namespace

CSerial_XSwitch_Novotronik::CSerial_XSwitch_Novotronik() { SetLayerCount(1); }

CSerial_XSwitch_Novotronik::~CSerial_XSwitch_Novotronik() { CSerial_Admin::UnregisterInterfaces(this); }

void CSerial_XSwitch_Novotronik::SendTextLocked(const std::string& text)
{
    TracePlain("%s: Novotronik < \"%s\"", GetDisplayName().c_str(), text.c_str());
    const std::string frame = static_cast<char>(kStx) + text + static_cast<char>(kEtx);
    Write(frame.data(), frame.size());
    m_bAnswered = false;
    m_bSent = true;
}

void CSerial_XSwitch_Novotronik::ReportLocked(std::vector<SReport>& reports, int32_t output, int32_t input, bool compare)
{
    // Number returns 0 when there are no digits, and 0 also marks an unknown entry in m_Cache, so
    // it is neither stored nor turned into index -1.
    if (output == 0 || input == 0)
        return;
    if (compare && static_cast<size_t>(output) < m_Cache.size() && m_Cache[static_cast<size_t>(output)] == input)
        return;
    if (static_cast<size_t>(output) >= m_Cache.size())
        m_Cache.resize(static_cast<size_t>(output) + 1, 0);
    m_Cache[static_cast<size_t>(output)] = input;
    reports.push_back({output - 1, input - 1});
}

void CSerial_XSwitch_Novotronik::ProcessLineLocked(std::string_view text, std::vector<SReport>& reports)
{
    m_bAnswered = true;
    TracePlain("%s: Novotronik > \"%.*s\"", GetDisplayName().c_str(), static_cast<int>(text.size()), text.data());
    // In "SEO01I03" the output is read at 3 and the input at 6, which reports (0, 2). A
    // confirmation is reported even when the cache already holds that input.
    if (text.substr(0, 3) == "SEO" && text.size() > 5 && text[5] == 'I')
    {
        ReportLocked(reports, Number(text, 3), Number(text, 6), false);
        return;
    }
    if (text.substr(0, 2) != "ST")
        return;
    m_Timer = kAfterStatusMs;
    size_t at = text.find('S', 2);
    // In "STxSO01I03O02I05" the search stops at 3. The 'O' at 4 with its 'I' at 7 gives output 1
    // from input 3, and the step of 6 lands on the next 'O' at 10.
    while (at != std::string_view::npos && at + 3 < text.size())
    {
        if (text[at] == 'O' && text[at + 3] == 'I')
        {
            ReportLocked(reports, Number(text, at + 1), Number(text, at + 4), true);
            at += 6;
        }
        else
            ++at;
    }
}

void CSerial_XSwitch_Novotronik::ReceiveByte(uint8_t byte)
{
    std::vector<SReport> reports;
    {
        std::lock_guard hold(m_StateLock);
        if (byte == kStx)
        {
            m_bInFrame = true;
            m_Frame.clear();
            return;
        }
        if (!m_bInFrame)
            return;
        if (byte != kEtx)
        {
            if (byte >= 0x20 && byte <= 0x7F && m_Frame.size() < kFrameLimit)
                m_Frame.push_back(static_cast<char>(byte));
            return;
        }
        m_bInFrame = false;
        ProcessLineLocked(m_Frame, reports);
    }
    ReportCommState(true);
    for (const SReport& r : reports)
    {
        TraceReportPlain("%s: X-Switch: T:%04d, S:%04d, L:-- - Novotronik", GetDisplayName().c_str(), r.target, r.source);
        ReportCrosspoint(r.target, r.source, 0, 0, nullptr, false);
    }
}

bool CSerial_XSwitch_Novotronik::CheckRunning()
{
    const bool running = CSerial_Admin::IsItemRunning(this);
    std::lock_guard hold(m_StateLock);
    m_bRunning = running;
    return running;
}

void CSerial_XSwitch_Novotronik::OnTick(uint32_t elapsedMs)
{
    bool lost = false;
    bool answered = false;
    {
        std::lock_guard hold(m_StateLock);
        if (CountDownTimeout(m_Timer, elapsedMs))
        {
            // The flag has to be read before SendTextLocked clears it for the new poll. If nothing
            // has been sent yet, m_bSent keeps the silence from counting as a loss.
            if (!m_bAnswered)
            {
                m_Cache.clear();
                lost = m_bSent;
            }
            m_Timer = kPollMs;
            SendTextLocked("ST");
        }
        else
            answered = m_bAnswered;
    }
    if (lost)
        ReportCommState(false);
    // CheckRunning takes m_StateLock itself and std::mutex is not recursive, so the call has to
    // stay outside the block above.
    if (answered)
        CheckRunning();
}

bool CSerial_XSwitch_Novotronik::SetCrosspoint(int target, int source, int layer)
{
    if (layer != 0 || target < 0 || target >= kWireLimit || source < 0 || source >= kWireLimit)
        return false;
    char text[16];
    std::snprintf(text, sizeof text, "SEO%02dI%02d", target + 1, source + 1);
    std::lock_guard hold(m_StateLock);
    SendTextLocked(text);
    m_Timer = kAfterSwitchMs;
    return true;
}
