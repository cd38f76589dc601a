/*
 * Links button panels and tally units behind a gateway with one layer of the matrix and with its
 * GPIOs. Reinitialize reads the settings and registers each configured device; a unit takes part
 * only after HandleMessage has seen the gateway give its slot a poll number. Tick and
 * ShowCrosspoint queue frames, and Tick sends one, then holds the rest until the gateway confirms
 * or the wait runs out. Inbound reports become GPI changes or crosspoint reports. m_Lock guards
 * what ShowCrosspoint shares with the tick and the messages: the queue, the crosspoint cache and
 * the panel states.
 */
#include "comm/s101/s101_mpk.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "comm/s101/s101_bus_master.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "document/gpio_state.h"
#include "document/matrix_document.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace s101_mpk_detail {

constexpr char kTraceDevice = 'F';
constexpr char kTraceTally = 'N';
constexpr char kTraceMessage = 'P';
constexpr char kTraceQueue = 'Q';
constexpr char kTraceChecksum = 'A';
constexpr int32_t kOutputTable = 1;
// GPI and GPO numbers stay below this limit: HandleInputs stops at it, and UpdateLamps looks up no
// GPO from it upwards.
constexpr uint32_t kGpiLimit = 65536;
constexpr size_t kMaxInputBytes = 16;
constexpr int kSourceOffset = 8;  // sources from 24 on are sent and received 8 higher

const char* const kColourNames[CSerial_S101_Slave_MPK::kTallyColours] = {"RED", "GREEN", "YELLOW", "BLUE"};
const char* const kColourSettings[3] = {"Red", "Green", "Yellow"};
// A first GPO of 0 means no lamp mirroring, so by default only the red unit follows GPOs, from 201
// on.
constexpr int32_t kDefaultEnable[3] = {201, 0, 0};
constexpr int32_t kDefaultSignal[3] = {201, 0, 0};
// An identifier of 0 leaves a unit unregistered; with these defaults all three tally units are
// announced to the gateway.
constexpr int32_t kDefaultIdentifiers[3] = {1579008, 1579009, 1579010};
// Panel p (0..3) defaults to this plus p, so the four panels get 113 to 116.
constexpr int32_t kDefaultPanelIdentifier = 113;

// The initialiser registers the factory as a side effect; the comma expression yields true
// whatever the call returns.
const bool g_Registered = (RegisterS101SlaveType(CSerial_S101_Slave_MPK::kDeviceType, CSerial_S101_Slave_MPK::kDeviceType,
                                                 [](CSerial_S101_BusMaster* master, uint8_t address,
                                                    const s101::SIdentification& identification) {
                                                     return std::make_unique<CSerial_S101_Slave_MPK>(master, address,
                                                                                                     identification);
                                                 }),
                           true);

// The attribute lets the compiler check the arguments against the format. It needs this separate
// declaration, because GCC does not accept it in that place on a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    // Longer results are cut to 255 characters, so text of unbounded length has to be put together
    // from several calls, as TraceMessage does.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

/// An integer setting read over its default and written back.
int32_t ReadBack(CSerial_S101_Slave& slave, const std::string& name, int32_t fallback)
{
    int32_t value = fallback;
    slave.GetSettingInt(name, value);
    slave.SetSettingInt(name, value);
    return value;
}

}  // namespace s101_mpk_detail

namespace mpk = s101_mpk_detail;

CSerial_S101_Slave_MPK::CSerial_S101_Slave_MPK(CSerial_S101_BusMaster* master, uint8_t address,
                                               const s101::SIdentification& identification)
    : CSerial_S101_Slave(master, address, identification)
{
    (void)mpk::g_Registered;
    // -1 equals no source, so the first selection on each button is passed on. The member's own
    // initialiser would leave 0, which is a valid source.
    m_Crosspoints.fill(-1);
    RegisterRouterInterface(&m_Router);
}

// The body runs before the members are destroyed, so m_Router is out of the list by the time it
// goes.
CSerial_S101_Slave_MPK::~CSerial_S101_Slave_MPK() { UnregisterRouterInterface(&m_Router); }

CmLayer* CSerial_S101_Slave_MPK::GetBoundLayer() const
{
    std::lock_guard hold(m_Lock);
    return m_pLayer;
}

int32_t CSerial_S101_Slave_MPK::GetCachedSource(int button) const
{
    std::lock_guard hold(m_Lock);
    return button >= 0 && button < kButtons ? m_Crosspoints[static_cast<size_t>(button)] : -1;
}

size_t CSerial_S101_Slave_MPK::GetQueuedFrameCount() const
{
    std::lock_guard hold(m_Lock);
    return m_Frames.size();
}

void CSerial_S101_Slave_MPK::OnOnline()
{
    Reinitialize();
    m_OutputStamp = ~uint64_t{0};
}

void CSerial_S101_Slave_MPK::OnOffline()
{
    // Without a layer Tick queues no more panel polls; the device tables stay until Reinitialize
    // rebuilds them.
    std::lock_guard hold(m_Lock);
    m_pLayer = nullptr;
}

// Clears the tables, reads the settings, registers the devices and binds the layer, in that order.
// RegisterDevice looks for free slots, so the slot table has to be emptied first: one pass can
// take 7 of the 12 slots, and a second pass on top would run out.
void CSerial_S101_Slave_MPK::Reinitialize()
{
    CMatrix_Document* document = GetMatrix();
    if (!HasIdentity() || !document)
        return;
    m_Devices = {};
    // This also clears the active flags, so each tally unit stays silent until the gateway answers
    // its new registration with a poll number.
    m_Tallies = {};
    {
        std::lock_guard hold(m_Lock);
        m_Panels = {};
        m_Crosspoints.fill(-1);
    }
    // Only three colours have settings. The fourth entry keeps identifier 0 and is therefore
    // neither registered nor made active.
    for (int c = 0; c < 3; ++c)
    {
        STally& tally = m_Tallies[static_cast<size_t>(c)];
        const std::string colour = mpk::kColourSettings[c];
        tally.gpoBase = static_cast<uint32_t>(mpk::ReadBack(*this, "Map " + colour + "-Tally Enable", mpk::kDefaultEnable[c]));
        tally.gpiBase = static_cast<uint32_t>(mpk::ReadBack(*this, "Map " + colour + "-Tally Signal", mpk::kDefaultSignal[c]));
        tally.identifier = static_cast<uint32_t>(mpk::ReadBack(*this, "MPK Identifier " + colour, mpk::kDefaultIdentifiers[c]));
    }
    for (int p = 0; p < kPanels; ++p)
    {
        // The setting is read before the lock is taken, which keeps m_Lock innermost; the lock
        // covers just the store.
        const auto identifier = static_cast<uint32_t>(
            mpk::ReadBack(*this, mpk::Format("MPK Panel %d Identifier", p + 1), mpk::kDefaultPanelIdentifier + p));
        std::lock_guard hold(m_Lock);
        m_Panels[static_cast<size_t>(p)].identifier = identifier;
    }
    // Tick works with the constant; the setting is written here and not read.
    SetSettingInt("MPK Panel Pollrate", static_cast<int32_t>(kPollRateMs));
    for (STally& tally : m_Tallies)
    {
        if (tally.identifier)
            RegisterDevice(tally.identifier, eeKindTally);
        tally.inputs.fill(0);
    }
    // Slots follow the order of registration: with every identifier set, the tallies take slots 0
    // to 2 and the panels 3 to 6.
    for (const SPanel& panel : m_Panels)
        if (panel.identifier)
            RegisterDevice(panel.identifier, eeKindPanel);
    // A negative index leaves the slave without a layer.
    const int32_t index = mpk::ReadBack(*this, "Layer-00", -1);
    CmLayer* layer = index >= 0 ? GetLayerAt(document->GetMatrix(), index) : nullptr;
    {
        std::lock_guard hold(m_Lock);
        m_pLayer = layer;
    }
    // The next tally input report is then passed on in full instead of being compared with the
    // zeroed images.
    m_bTalliesFresh = true;
}

// a 10 n i3 i2 i1 i0 [k]
void CSerial_S101_Slave_MPK::RegisterDevice(uint32_t identifier, uint8_t kind)
{
    // Identifier 0 marks a free slot; a device that finds none is not registered.
    auto slot = std::find_if(m_Devices.begin(), m_Devices.end(), [](const SDevice& d) { return d.identifier == 0; });
    if (slot == m_Devices.end())
        return;
    slot->identifier = identifier;
    slot->kind = kind;
    slot->poll = kLost;
    // The slot index goes out with the registration, and HandleGateway uses the same number to
    // find the device when the gateway answers.
    const auto n = static_cast<uint8_t>(slot - m_Devices.begin());
    // The identifier goes out highest byte first: 1579008 is 0x00181800 and becomes 00 18 18 00.
    std::vector<uint8_t> message{GetAddress(), eeRegister, n, static_cast<uint8_t>(identifier >> 24),
                                 static_cast<uint8_t>(identifier >> 16), static_cast<uint8_t>(identifier >> 8),
                                 static_cast<uint8_t>(identifier)};
    if (GetVersion() >= kKindByteVersion)
        message.push_back(kind);
    // Sent directly and not through QueueMpk, so a registration neither waits for a confirmation
    // nor starts a wait.
    Send(message);
    TraceText(mpk::Format("\v%s %03d/%03d - Registered MPK Device %08x (%02d) as %d\v", GetBusName().c_str(), GetAddress(),
                          GetDeviceNumber(), identifier, n, kind),
              mpk::kTraceDevice);
}

// Takes m_Lock itself, so a caller must not hold it: std::mutex is not recursive. Frames leave in
// the order in which they were queued.
void CSerial_S101_Slave_MPK::QueueMpk(std::vector<uint8_t> frame)
{
    std::lock_guard hold(m_Lock);
    if (m_Frames.size() >= kMaxQueuedFrames)
    {
        TracePlain("\vMPK: queue full, frame dropped\v");
        return;
    }
    m_Frames.push_back(std::move(frame));
}

// ---------------------------------------------------------------------------------------------
// Messages

bool CSerial_S101_Slave_MPK::HandleMessage(uint8_t address, const uint8_t* message, size_t length)
{
    // message[2] is read below, so shorter messages go to the base class together with all other
    // commands.
    if (length < 3 || message[1] != eeReport)
        return CSerial_S101_Slave::HandleMessage(address, message, length);
    // The last byte brings the sum to zero: FF 03 02 adds up to 104 hex, so FC has to follow,
    // which gives 200 hex and a low byte of 0.
    uint8_t sum = 0;
    for (size_t i = 2; i < length; ++i)
        sum = static_cast<uint8_t>(sum + message[i]);
    if (sum != 0)
    {
        TraceText(mpk::Format("\v%s: MPK Checksum Error\v", GetBusName().c_str()), mpk::kTraceChecksum);
        // A damaged report counts as handled, so the base class does not see it.
        return true;
    }
    // FF is also kLost, so a unit without a poll number cannot match in the branch below.
    if (message[2] == eeGateway)
        HandleGateway(message, length);
    else if (GetMatrix())
    {
        // Read once before the loop, so that colours sharing a poll number all see the same value
        // although the flag is cleared at the first match.
        const bool first = m_bTalliesFresh;
        for (int c = 0; c < kTallyColours; ++c)
        {
            STally& tally = m_Tallies[static_cast<size_t>(c)];
            if (tally.active && tally.poll == message[2] && length > 4 && message[4] == eeInputs)
            {
                m_bTalliesFresh = false;
                HandleInputs(tally, c, message, length, first);
            }
        }
        for (int p = 0; p < kPanels; ++p)
        {
            const SPanel& panel = m_Panels[static_cast<size_t>(p)];
            if (!panel.active || panel.poll != message[2] || length <= 4)
                continue;
            // Returns before TraceMessage, so these reports do not appear in the trace.
            if (message[4] == eeIgnored)
                return true;
            HandleSelection(p, message, length);
        }
    }
    TraceMessage(message, length);
    return true;
}

// Keeps the slot and the tally or panel with the same identifier in step. If several units carry
// one identifier, all of them are updated.
void CSerial_S101_Slave_MPK::HandleGateway(const uint8_t* message, size_t length)
{
    // message[6] indexes m_Devices, so it is checked against the slot count first.
    if (length >= 7 && message[3] == 0x04 && message[4] == 0x00 && message[6] < kDeviceSlots)
    {
        SDevice& device = m_Devices[message[6]];
        device.poll = message[5];
        TraceText(mpk::Format("\vMPK Device %08x has been assigned poll number %02x\v", device.identifier, device.poll),
                  mpk::kTraceDevice);
        // An unused slot and an unconfigured unit both have identifier 0; the test for non-zero
        // keeps them from matching each other.
        for (STally& tally : m_Tallies)
            if (tally.identifier && tally.identifier == device.identifier)
                tally.poll = device.poll, tally.active = true;
        std::lock_guard hold(m_Lock);  // Connect reads the panels
        for (SPanel& panel : m_Panels)
            if (panel.identifier && panel.identifier == device.identifier)
                panel.poll = device.poll, panel.active = true;
    }
    else if (length >= 6 && message[3] == 0x03 && message[4] == 0x01 && message[5] < kDeviceSlots)
    {
        SDevice& device = m_Devices[message[5]];
        device.poll = kLost;
        TraceText(mpk::Format("\vMPK Device %08x has lost connection\v", device.identifier), mpk::kTraceDevice);
        // Only the active flag is cleared. The unit keeps its old poll number, which is not used
        // while it is inactive.
        for (STally& tally : m_Tallies)
            if (tally.identifier && tally.identifier == device.identifier)
                tally.active = false;
        std::lock_guard hold(m_Lock);
        for (SPanel& panel : m_Panels)
            if (panel.identifier && panel.identifier == device.identifier)
                panel.active = false;
    }
    else if (length >= 5 && message[3] == 0x03 && message[4] == 0x02)
        m_ConfirmationWait = 0;
}

// a B0 p x 44 d c bytes: c bytes from input byte d, bounded by 16 and by the message.
void CSerial_S101_Slave_MPK::HandleInputs(STally& tally, int colour, const uint8_t* message, size_t length, bool first)
{
    // Needed for length - 7 below, which is unsigned and would wrap for a shorter message.
    if (length < 7)
        return;
    const size_t start = message[5];
    if (start >= mpk::kMaxInputBytes)
        return;
    const size_t count = std::min<size_t>({message[6], mpk::kMaxInputBytes - start, length - 7});
    // Input byte d starts 8 * d numbers above the base: with base 201 and start 2 the first bit is
    // GPI 217.
    uint32_t gpi = tally.gpiBase + static_cast<uint32_t>(8 * start);
    const std::string name = GetBusName();
    for (size_t k = 0; k < count; ++k)
    {
        const uint8_t byte = message[7 + k];
        uint8_t& image = tally.inputs[start + k];
        for (int bit = 0; bit < 8 && gpi < mpk::kGpiLimit; ++bit, ++gpi)
        {
            const bool level = (byte >> bit) & 1;
            // Only changed bits are passed on: an image of 05 followed by 06 turns bit 0 off and
            // bit 1 on and leaves bit 2 alone. In the first report every bit goes through.
            if (!first && level == (((image >> bit) & 1) != 0))
                continue;
            QueueInputChange(gpi, level, name);
            TraceText(mpk::Format("\v%s.%03d/%03d - MI3040: %03d - %s-Tally %s\v", name.c_str(), GetAddress(),
                                  GetDeviceNumber(), gpi, mpk::kColourNames[colour], level ? "ON" : "OFF"),
                      mpk::kTraceTally);
        }
        // Stored after the bit loop, which still compares with the old value.
        image = byte;
    }
}

// a B0 p x 22 02 b y s ...
void CSerial_S101_Slave_MPK::HandleSelection(int panel, const uint8_t* message, size_t length)
{
    if (length < 9 || message[4] != eeSelect || message[5] != 2)
        return;
    const int b = message[6];
    if (b < kFirstButton || b >= kFirstButton + kButtonsPerPanel)
        return;
    // Panels follow each other in steps of six: button 26 on panel 1 is 6 * 1 + 26 - 24 = 8.
    const int t = kButtonsPerPanel * panel + b - kFirstButton;
    // The shift added by ShowCrosspoint is taken off below: 32 becomes 24 and 55 becomes 47, while
    // 56 becomes 48 and is refused.
    int s = message[8];
    if (s >= 32)
        s -= mpk::kSourceOffset;
    CmLayer* layer = nullptr;
    {
        // A repeated report of the cached source ends in this block, so only a change reaches the
        // layer. The layer pointer is copied under the same lock.
        std::lock_guard hold(m_Lock);
        if (s >= kSources || t >= kButtons || m_Crosspoints[static_cast<size_t>(t)] == s)
            return;
        m_Crosspoints[static_cast<size_t>(t)] = s;
        layer = m_pLayer;
    }
    // Called without m_Lock: if the call led back into ShowCrosspoint on this thread, holding it
    // would deadlock.
    s101_layer_router::ReportCrosspoint(layer, t, s, GetBusName(), "MPK");
}

void CSerial_S101_Slave_MPK::TraceMessage(const uint8_t* message, size_t length)
{
    std::string text = mpk::Format("\v%s < MPK %08llu - ", GetBusName().c_str(),
                                   static_cast<unsigned long long>(GetPreciseTime() / 10000));
    for (size_t i = 0; i < length; ++i)
        text += mpk::Format(i ? ", %02x" : "%02x", message[i]);
    text += "\v";
    TraceText(text, mpk::kTraceMessage);
}

// ---------------------------------------------------------------------------------------------
// Tick

bool CSerial_S101_Slave_MPK::UpdateLamps()
{
    CMatrix_Document* document = GetMatrix();
    // With no state change since the stamp there is nothing to compare, which saves up to 127
    // lookups for each tally in an idle tick.
    if (!document->HasGpiStateChanged(m_OutputStamp))
        return false;
    for (STally& tally : m_Tallies)
    {
        if (!tally.active || tally.gpoBase == 0)
            continue;
        // Bit b of lamp byte k shows GPO base + 8 * k + b: from base 201, byte 1 starts at 209 and
        // byte 15 ends at 328.
        uint32_t gpo = tally.gpoBase;
        for (size_t k = 0; k < kLampBytes; ++k)
        {
            uint8_t byte = 0;
            for (int bit = 0; bit < 8; ++bit)
            {
                // Counted up for the fixed bit too, so the later bytes keep their numbers: with
                // base 201, GPO 208 falls on bit 7 of byte 0 and this unit does not show it.
                const uint32_t number = gpo++;
                if (k == 0 && bit == 7)
                    byte |= 0x80;  // always on; its GPO number is skipped
                else if (number < mpk::kGpiLimit && document->LookupGpiState(mpk::kOutputTable, number)->IsSet())
                    byte |= static_cast<uint8_t>(1u << bit);
            }
            // A byte that changes again before it was queued keeps its single mark, and Tick then
            // sends the newest value.
            if (byte != tally.lamps[k])
            {
                tally.lamps[k] = byte;
                tally.dirty[k] = true;
            }
        }
    }
    return true;
}

// Most steps that find work end the tick: a dirty lamp byte is queued first, then the confirmation
// wait runs, then a waiting frame is sent, and panel polls are queued only when none of these
// applies.
void CSerial_S101_Slave_MPK::Tick(uint32_t elapsedMs)
{
    if (!GetMatrix())
        return;
    UpdateLamps();
    // One dirty lamp byte a tick, until none is left (not only in a tick with a GPO change).
    for (STally& tally : m_Tallies)
        for (size_t k = 0; k < kLampBytes; ++k)
            if (tally.dirty[k] && tally.active)
            {
                tally.dirty[k] = false;
                const uint8_t frame[6] = {GetAddress(), eeMpkFrame, tally.poll, eeLamps, static_cast<uint8_t>(k),
                                          tally.lamps[k]};
                QueueMpk({frame, frame + sizeof frame});
                // Starts at the 04 shown in the trace text. For poll number 05, lamp byte 0 and
                // value 80 the sum is 04 + 05 + 42 + 00 + 80 = CB hex, so the trace ends in 35.
                // The queued frame carries neither of the two.
                int sum = 4;
                for (int i = 2; i < 6; ++i)
                    sum += frame[i];
                TraceText(mpk::Format("\vMPK: %02x,%02x,%02x,~CP04~CQ,%02x,%02x,%02x,~CP%02x\v", frame[0], frame[1],
                                      frame[2], frame[3], frame[4], frame[5], (256 - sum) & 0xFF),
                          mpk::kTraceQueue);
                return;
            }
    if (m_ConfirmationWait != 0)
    {
        // Clamped at 0 because the values are unsigned. After a timeout the tick goes on to the
        // next frame, so a missing confirmation does not stop the queue for good.
        m_ConfirmationWait = m_ConfirmationWait > elapsedMs ? m_ConfirmationWait - elapsedMs : 0;
        if (m_ConfirmationWait == 0)
            TraceText("MPK: Queue Timeout", mpk::kTraceQueue);
        else
            return;
    }
    // Taken out under the lock but sent after its release, since ShowCrosspoint can push to the
    // same queue from another thread.
    std::vector<uint8_t> next;
    {
        std::lock_guard hold(m_Lock);
        if (!m_Frames.empty())
        {
            next = std::move(m_Frames.front());
            m_Frames.pop_front();
        }
    }
    if (!next.empty())
    {
        m_ConfirmationWait = kConfirmationMs;
        Send(next);
        return;
    }
    if (GetVersion() >= kKindByteVersion)
        return;  // the gateway polls its panels itself
    // Reached only with an empty queue, so polls are not added while other frames still wait.
    // Without a layer the countdown stays at 0, and polling begins in the first idle tick after
    // one is bound.
    m_PollCountdown = m_PollCountdown > elapsedMs ? m_PollCountdown - elapsedMs : 0;
    if (!GetBoundLayer() || m_PollCountdown != 0)
        return;
    m_PollCountdown = kPollRateMs;
    for (const SPanel& panel : m_Panels)
        if (panel.active)
        {
            // Each round asks every active panel for the same button, so a full pass over buttons
            // 24 to 29 takes six rounds.
            const uint8_t frame[6] = {GetAddress(), eeMpkFrame, panel.poll, eeButtons, 0x01,
                                      static_cast<uint8_t>(kFirstButton + m_PollCounter % kButtonsPerPanel)};
            std::vector<uint8_t> poll(frame, frame + sizeof frame);
            poll.push_back(0x01);
            QueueMpk(std::move(poll));
        }
    m_PollCounter = m_PollCounter >= kButtonsPerPanel - 1 ? 0 : m_PollCounter + 1;
}

// ---------------------------------------------------------------------------------------------
// The router side

// a 20 p 11 02 b 01 s' 01
void CSerial_S101_Slave_MPK::ShowCrosspoint(int32_t button, int32_t source)
{
    // Button 23 gives 23 / 6 = 3, the last panel; 24 gives 4 and is refused.
    if (button < 0 || button / kButtonsPerPanel >= kPanels || source < 0 || source >= kSources)
        return;
    uint8_t poll = kLost;
    {
        // The active flag and the poll number are read under one lock, so they belong together
        // even if HandleGateway changes them meanwhile.
        std::lock_guard hold(m_Lock);
        const SPanel& panel = m_Panels[static_cast<size_t>(button / kButtonsPerPanel)];
        if (!panel.active)
            return;
        poll = panel.poll;
        // Forgets the cached source, so the next selection on this button is reported even if it
        // repeats the one chosen before.
        m_Crosspoints[static_cast<size_t>(button)] = -1;
    }
    // Sources 24 to 47 go out as 32 to 55.
    const int sent = source > 23 ? source + mpk::kSourceOffset : source;
    QueueMpk({GetAddress(), eeMpkFrame, poll, eeButtons, 0x02,
              static_cast<uint8_t>(kFirstButton + button % kButtonsPerPanel), 0x01, static_cast<uint8_t>(sent), 0x01});
}
