/*
 * Drives a crosspoint switch over a Telnet command line. ReceiveByte passes each byte to m_Reader,
 * which filters out Telnet negotiation and reports prompts, login questions and finished lines;
 * connection lines then become crosspoint reports in HandleLine. m_bBusy allows one command at a
 * time: it is set on sending and cleared by a prompt or a timeout, and commands given meanwhile
 * are queued. SetCrosspoint collects connections, ExecuteSalvo starts a short delay, and OnTick
 * sends them as one command. m_StateLock guards the login flag, the known sources, the salvo and
 * its timer.
 */
#include "drivers/routers/apcon_cli.h"

#include <cctype>
#include <cstdio>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/ticket_connect.h"
#include "engine/count_down_timeout.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_MultiDyne_CLI, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_MultiDyne_CLI)

namespace apcon_cli_detail {

// Shown in the trace in place of a masked command, with a fixed length so that it does not reveal
// how long the text is.
constexpr const char* kPasswordMask = "********";

// Builds a port name from a group counted from 0 and a number counted from 1: (1, 2) gives "B02".
std::string Port(int32_t group, int32_t number)
{
    char text[8];
    std::snprintf(text, sizeof text, "%c%02d", static_cast<char>('A' + group), static_cast<int>(number));
    return text;
}

}  // namespace apcon_cli_detail

namespace apcon = apcon_cli_detail;

CSerial_XSwitch_MultiDyne_CLI::CSerial_XSwitch_MultiDyne_CLI()
{
    SetLayerCount(16);
    // -1 stands for "source unknown". It equals no source a line can carry, so the first line for
    // each target is reported.
    m_Known.fill(-1);
}

CSerial_XSwitch_MultiDyne_CLI::~CSerial_XSwitch_MultiDyne_CLI() { CSerial_Admin::UnregisterInterfaces(this); }

// Targets count from 0 with 16 ports to a letter: 17 gives 17 / 16 = 1 and 17 % 16 + 1 = 2, hence
// "B02". An empty result means out of range, and SetCrosspoint relies on that.
std::string CSerial_XSwitch_MultiDyne_CLI::TargetPort(int32_t target)
{
    if (target < 0 || target >= kTargetCount)
        return {};
    return apcon::Port(target / 16, target % 16 + 1);
}

// Sources count from 1, because 0 means "no source" and is written "A00". So 16 is "A16" and 17 is
// "B01".
std::string CSerial_XSwitch_MultiDyne_CLI::SourcePort(int32_t source)
{
    if (source < 0 || source > kSourceLimit)
        return {};
    return source == 0 ? "A00" : apcon::Port((source - 1) / 16, (source - 1) % 16 + 1);
}

// The inverse of TargetPort and SourcePort for a line "target:source". "B02:A16" gives target 17
// and source 16. Any other text, such as headings or version information, yields nullopt.
std::optional<std::pair<int32_t, int32_t>> CSerial_XSwitch_MultiDyne_CLI::ParseConnectionLine(std::string_view line)
{
    auto isPort = [&](size_t at) {
        return line[at] >= 'A' && line[at] <= 'Z' && std::isdigit(static_cast<unsigned char>(line[at + 1])) &&
               std::isdigit(static_cast<unsigned char>(line[at + 2]));
    };
    // The length is tested first, so isPort can read up to position 6 without leaving the line.
    if (line.size() != 7 || line[3] != ':' || !isPort(0) || !isPort(4))
        return std::nullopt;
    const int32_t targetNumber = (line[1] - '0') * 10 + (line[2] - '0');
    const int32_t sourceNumber = (line[5] - '0') * 10 + (line[6] - '0');
    // Number 00 is refused for a target but accepted for a source, where it means that nothing is
    // connected.
    if (targetNumber < 1 || targetNumber > 16 || sourceNumber > 16)
        return std::nullopt;
    const int32_t target = (line[0] - 'A') * 16 + targetNumber - 1;
    // With number 00 the letter is ignored, so the source is 0 for whatever group the line names.
    const int32_t source = sourceNumber == 0 ? 0 : (line[4] - 'A') * 16 + sourceNumber;
    return std::make_pair(target, source);
}

bool CSerial_XSwitch_MultiDyne_CLI::IsLoggedIn() const
{
    std::lock_guard hold(m_StateLock);
    return m_bLoggedIn;
}

// Writes at once without looking at m_bBusy, which the login answers need. The device gets code
// page 1252, while the trace keeps the original text or the mask.
void CSerial_XSwitch_MultiDyne_CLI::WriteCommand(const std::string& text, bool masked)
{
    const std::string wire = platform::Utf8ToCp1252(text);
    Write(wire.data(), wire.size());
    if (IsTraceOn())
        TraceText(FormatCurrentTimeOfDay() + " >>> " + GetDisplayName() + " - Apcon: " +
                      (masked ? std::string(apcon::kPasswordMask) : text),
                  'N');
}

// Sends at once when no command is outstanding, otherwise queues the text. Queued text stays
// UTF-8, because WriteCommand converts it when SendQueued takes it out.
void CSerial_XSwitch_MultiDyne_CLI::SendCommand(const std::string& text, bool masked)
{
    if (!m_bBusy)
    {
        m_bBusy = true;
        WriteCommand(text, masked);
        return;
    }
    if (IsTraceOn())
        TraceText(FormatCurrentTimeOfDay() + " Queued " + GetDisplayName() + " - Apcon: " + text, 'N');
    auto message = std::make_shared<CQueued_Message>();
    message->bytes.assign(text.begin(), text.end());
    message->bytes.push_back(0);  // kept with its terminating zero, which is not sent
    QueueTransmit(std::move(message));
}

// Consumes one byte and returns at most one event. The checks run from the innermost Telnet state
// outwards, since an option byte may have any value, even that of a CR, and must not reach the
// text part.
ApconCliReader::EEvent ApconCliReader::Push(uint8_t byte)
{
    using ETelnet = CSerial_XSwitch_MultiDyne_CLI::ETelnet;
    const auto command = [](ETelnet c) { return static_cast<uint8_t>(c); };
    if (m_Negotiation != 0)
    {
        // The option of WILL, WONT, DO or DONT: echo is refused with DONT, everything else
        // with WONT.
        m_Answer = {command(ETelnet::IAC),
                    byte == command(ETelnet::Echo) ? command(ETelnet::DONT) : command(ETelnet::WONT), byte};
        m_Negotiation = 0;
        return EEvent::TelnetAnswer;
    }
    if (m_bIac)
    {
        m_bIac = false;
        // WILL, WONT, DO and DONT are the consecutive codes 251 to 254, so one range check covers
        // them. The option follows as the next byte, for example FF FB 01 (WILL echo), which is
        // answered with FF FE 01 (DONT echo).
        if (byte >= command(ETelnet::WILL) && byte <= command(ETelnet::DONT))
        {
            m_Negotiation = byte;
            return EEvent::None;
        }
        if (byte == command(ETelnet::SB) || byte == command(ETelnet::SE))
            return EEvent::None;
        // Any other byte after IAC is an ordinary byte.
    }
    else if (byte == command(ETelnet::IAC))
    {
        m_bIac = true;
        return EEvent::None;
    }
    // A prompt has no line end, so it is recognised by a blank directly after '>'. The text in
    // front of it is dropped.
    if (byte == ' ' && !m_Line.empty() && m_Line.back() == '>')
    {
        m_Line.clear();
        return EEvent::Prompt;
    }
    if (byte == '\r')
    {
        // The finished text moves to m_Completed and stays there until the next CR, so the caller
        // can read it after the event while m_Line is already empty for new bytes.
        m_Completed = std::exchange(m_Line, {});
        return EEvent::EndOfLine;
    }
    // The LF of a CR LF pair is discarded here, so the pair ends one line and not two.
    if (byte < 0x20 || byte >= 0x80)
        return EEvent::None;
    // Text beyond kMaxLine is cut off, but the line still ends normally at its CR.
    if (m_Line.size() < CSerial_XSwitch_MultiDyne_CLI::kMaxLine)
        m_Line.push_back(static_cast<char>(byte));
    // The questions come without a line end, so the collected text is compared after each byte. It
    // must match from the start of the line and include the final blank.
    for (const auto& [text, event] : {std::pair{"login: ", EEvent::Login}, std::pair{"password: ", EEvent::Password}})
        if (EqualsNoCase(m_Line, text))
        {
            m_Line.clear();
            return event;
        }
    return EEvent::None;
}

void CSerial_XSwitch_MultiDyne_CLI::ReceiveByte(uint8_t byte)
{
    switch (m_Reader.Push(byte))
    {
    case ApconCliReader::EEvent::TelnetAnswer:
        Write(m_Reader.TelnetAnswer().data(), m_Reader.TelnetAnswer().size());
        break;
    case ApconCliReader::EEvent::Prompt:
        // The next queued command may go.
        m_ResponseTimer = kResponseMs;
        // The flag has to be cleared before SendQueued, which sets it again when it writes a
        // command. In the other order the new command would count as answered.
        m_bBusy = false;
        SendQueued();
        ReportCommState(true);
        break;
    case ApconCliReader::EEvent::EndOfLine:
        // Every finished line restarts the timeout, so a long table does not run into it. The
        // command still counts as outstanding until the prompt.
        m_ResponseTimer = kResponseMs;
        if (m_Reader.Line().size() > 1)
            HandleLine(m_Reader.Line());
        break;
    case ApconCliReader::EEvent::Login:
        // Written directly, since a queued answer would wait for a prompt that cannot come before
        // the login. Setting m_bBusy keeps OnTick from sending commands in the meantime.
        WriteCommand(m_User + "\r\n", false);
        m_ResponseTimer = kUserResponseMs;
        m_bBusy = true;
        break;
    case ApconCliReader::EEvent::Password:
        WriteCommand(m_Password + "\r\n", true);
        m_ResponseTimer = kPasswordResponseMs;
        m_bBusy = true;
        break;
    case ApconCliReader::EEvent::None:
        break;
    }
}

void CSerial_XSwitch_MultiDyne_CLI::HandleLine(const std::string& line)
{
    if (IsTraceOn())
        TraceText(FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - Apcon: " + line, 'F');
    const auto connection = ParseConnectionLine(line);
    if (!connection)
        return;
    // Each connection line pushes the next poll back, so the interval counts from the last line of
    // the table.
    m_PollTimer = kPollMs;
    const auto [target, source] = *connection;
    {
        std::lock_guard hold(m_StateLock);
        // The whole table arrives with each poll, so only targets whose source differs from the
        // known one are passed on.
        if (m_Known[static_cast<size_t>(target)] == source)
            return;
        m_Known[static_cast<size_t>(target)] = source;
    }
    TraceReportPlain("%s: X-Switch: T:%04d, S:%04d - Apcon", GetDisplayName().c_str(), target, source);
    // Called after the lock is released, so code reached from here can use methods that take
    // m_StateLock.
    ReportCrosspoint(target, source, 0, 0, nullptr, false);
}

// Joins waiting connections into one command, each as source then target: target 0 with source 17
// adds "B01A01". The length is tested before a pair is added, so the text can exceed
// kConnectTextLimit by up to five characters.
void CSerial_XSwitch_MultiDyne_CLI::SendConnectCommand()
{
    std::string text = "connect simplex ";
    {
        std::lock_guard hold(m_StateLock);
        while (!m_Salvo.empty() && text.size() < kConnectTextLimit)
        {
            text += SourcePort(m_Salvo.front().source) + TargetPort(m_Salvo.front().target);
            m_Salvo.pop_front();
        }
    }
    text += '\r';
    SendCommand(text);
    // The next poll is timed from the connect command, and its table shows which connections the
    // switch really made.
    m_PollTimer = kAfterConnectMs;
}

// Does at most one of its jobs per tick, in a fixed order: response timeout, first commands,
// changed configuration, queued commands, salvo, poll. While a command is outstanding it stops
// after the timeout check, so the salvo and poll timers stand still.
void CSerial_XSwitch_MultiDyne_CLI::OnTick(uint32_t elapsedMs)
{
    if (CountDownTimeout(m_ResponseTimer, elapsedMs))
    {
        bool lost = false;
        {
            std::lock_guard hold(m_StateLock);
            // The link counts as lost only if a command went unanswered while logged in. When the
            // timer runs out on an idle connection, the connections are simply requested again.
            lost = m_bBusy && m_bLoggedIn;
            if (lost)
                m_bLoggedIn = false;
        }
        if (lost)
            ReportCommState(false);
        m_ResponseTimer = kResponseMs;
        // Without this the request below would be queued behind the unanswered command instead of
        // being written now.
        m_bBusy = false;
        SendCommand(kShowConnections);
        return;
    }
    if (m_bBusy)
        return;
    bool firstTick = false;
    {
        std::lock_guard hold(m_StateLock);
        // The first tick that finds no command outstanding counts as logged in. After a loss the
        // flag is false again, so the next free tick repeats these first commands.
        firstTick = !m_bLoggedIn;
        m_bLoggedIn = true;
    }
    if (firstTick)
    {
        SendCommand("show version\r\n");
        SendCommand(kShowConnections);  // waits for the next prompt
        return;
    }
    if (IsConfigurationChanged())
    {
        {
            std::lock_guard hold(m_StateLock);
            // Forgetting the known sources makes the next table report each of its connections
            // anew, even those that did not change.
            m_Known.fill(-1);
        }
        SendCommand(kShowConnections);
        return;
    }
    if (SendQueued())
        return;
    bool salvoDue = false;
    {
        // ExecuteSalvo sets this timer under the same lock. The lock is released before
        // SendConnectCommand, which takes it again.
        std::lock_guard hold(m_StateLock);
        salvoDue = CountDownTimeout(m_SalvoTimer, elapsedMs);
    }
    if (salvoDue)
    {
        SendConnectCommand();
        return;
    }
    if (CountDownTimeout(m_PollTimer, elapsedMs))
    {
        m_PollTimer = kPollMs;
        SendCommand(kShowConnections);
    }
}

// Returns true only if it wrote a command. OnTick then ends its turn, and m_bBusy holds the next
// one back until a prompt.
bool CSerial_XSwitch_MultiDyne_CLI::SendQueued()
{
    CQueued_MessagePtr next;
    if (!DequeueTransmit(next) || !next)
        return false;
    std::string text(next->bytes.begin(), next->bytes.end());
    // Removes the terminating zero that SendCommand stored with the text, so it does not reach the
    // device.
    if (!text.empty() && text.back() == '\0')
        text.pop_back();
    m_bBusy = true;
    WriteCommand(text, false);
    return true;
}

void CSerial_XSwitch_MultiDyne_CLI::OnConnected()
{
    std::string user, password;
    // The settings are read at each connect, so a changed user or password takes effect with the
    // next connection.
    GetSettingText("User", user);
    GetSettingText("Password", password);
    m_User = user;
    m_Password = password;
    // Asks the device not to echo (FF FE 01), so that sent commands do not come back mixed into
    // the lines to be parsed.
    const uint8_t dontEcho[] = {static_cast<uint8_t>(ETelnet::IAC), static_cast<uint8_t>(ETelnet::DONT),
                                static_cast<uint8_t>(ETelnet::Echo)};
    Write(dontEcho, sizeof dontEcho);
}

// Only notes the connection; nothing is sent until ExecuteSalvo has started the delay and OnTick
// finds it over. Returns false for ports outside the range and before the login. The layer is
// ignored.
bool CSerial_XSwitch_MultiDyne_CLI::SetCrosspoint(int target, int source, int /*layer*/)
{
    if (TargetPort(target).empty() || SourcePort(source).empty())
        return false;
    std::lock_guard hold(m_StateLock);
    if (!m_bLoggedIn)
        return false;
    m_Salvo.push_back({target, source});
    // With the source unknown again, the next table line for this target is reported even if the
    // switch kept the old connection, so the caller learns the real state either way.
    m_Known[static_cast<size_t>(target)] = -1;
    return true;
}

// Starts the delay only if a connection is waiting. A further call before it ends starts it again,
// so salvos in quick succession share one connect command.
void CSerial_XSwitch_MultiDyne_CLI::ExecuteSalvo()
{
    std::lock_guard hold(m_StateLock);
    if (!m_Salvo.empty())
        m_SalvoTimer = kSalvoDelayMs;
}
