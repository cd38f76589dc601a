#include "core/trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/precise_clock.h"
#include "core/utility.h"
#include "core/version.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"

namespace trace_test {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::EndsWith;

constexpr int kWaitMs = 5000;  // upper bound for an event that is already under way

// UTF-16LE bytes of a piece, as the viewer and the trace file receive them.
std::string Le(std::u16string_view text)
{
    std::string bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

const std::string kMark("\xFF\xFE", 2);

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Stands in for the trace viewer: listens on its socket and reads the messages one by one.
class TraceViewer
{
public:
    explicit TraceViewer(const fs::path& path) : m_path(path)
    {
        m_listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::chmod(path.c_str(), 0600);
        EXPECT_EQ(::listen(m_listener, 8), 0);
    }
    ~TraceViewer()
    {
        Disconnect();
        ::close(m_listener);
        ::unlink(m_path.c_str());
    }

    bool HasPendingConnection() const { return Wait(m_listener, 0); }

    void Accept()
    {
        ASSERT_TRUE(Wait(m_listener, kWaitMs)) << "no connection";
        Disconnect();
        m_connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(m_connection, 0);
    }

    /// The next message; nothing when none comes within `timeoutMs` or the trace hung up.
    std::optional<std::string> Receive(int timeoutMs = kWaitMs)
    {
        if (m_connection < 0 || !Wait(m_connection, timeoutMs))
            return std::nullopt;
        m_buffer.resize(512 * 1024);
        const ssize_t n = ::recv(m_connection, m_buffer.data(), m_buffer.size(), 0);
        if (n <= 0)
            return std::nullopt;
        return m_buffer.substr(0, static_cast<size_t>(n));
    }
    /// A message that is already there, if any.
    std::optional<std::string> ReceiveNow() { return Receive(0); }

    /// Closes the accepted connection, as a viewer does when it quits.
    void Disconnect()
    {
        if (m_connection >= 0)
            ::close(m_connection);
        m_connection = -1;
    }

private:
    static bool Wait(int fd, int timeoutMs)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) == 1;
    }

    fs::path m_path;
    int m_listener = -1;
    int m_connection = -1;
    std::string m_buffer;
};

class TraceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "trace-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        StopTraceFile();
        SetTraceSocketPath(m_dir / "COMMTRACE");
        SetTraceFolder(m_dir / "Trace");
        SetDebugFlags(kDefaultDebugFlags);
        SetTraceFileLimit(kDefaultTraceFileLimitMb << 20);
        SetInformationLineSink(nullptr);
        TraceConnect(false);  // spends the reconnect flag while no viewer listens
    }

    void TearDown() override
    {
        StopTraceFile();
        m_viewer.reset();
        StopTraceFile();
        SetDebugFlags(kDefaultDebugFlags);
        SetTraceFileLimit(kDefaultTraceFileLimitMb << 20);
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // Starts a viewer and has the trace connect to it; checks the greeting.
    void ConnectViewer()
    {
        m_viewer.emplace(m_dir / "COMMTRACE");
        ASSERT_TRUE(TraceConnect(true));
        m_viewer->Accept();
        EXPECT_EQ(m_viewer->Receive(), kMark);
        EXPECT_EQ(m_viewer->Receive(), Le(u"~CG\vConnected\v"));
    }

    std::optional<std::string> Receive() { return m_viewer->Receive(); }
    std::optional<std::string> ReceiveNow() { return m_viewer->ReceiveNow(); }

    // The file's text after the mark, decoded.
    static std::u16string TextOf(const std::string& bytes)
    {
        EXPECT_THAT(bytes, StartsWith(kMark));
        std::u16string text;
        for (size_t i = kMark.size(); i + 1 < bytes.size(); i += 2)
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 static_cast<unsigned char>(bytes[i + 1]) << 8));
        return text;
    }

    // The file's text after the mark and the header line, decoded.
    static std::u16string BodyOf(const std::string& bytes)
    {
        const std::u16string text = TextOf(bytes);
        const size_t headerEnd = text.find(u"\r\n");
        EXPECT_NE(headerEnd, std::u16string::npos);
        return headerEnd == std::u16string::npos ? text : text.substr(headerEnd + 2);
    }

    fs::path m_dir;
    std::optional<TraceViewer> m_viewer;
};

TEST_F(TraceTest, ConnectSendsTheMarkThenAConnectedLine)
{
    m_viewer.emplace(m_dir / "COMMTRACE");
    EXPECT_FALSE(IsTracingToFile());
    ASSERT_TRUE(TraceConnect(true));
    m_viewer->Accept();
    EXPECT_EQ(Receive(), kMark);
    EXPECT_EQ(Receive(), Le(u"~CG\vConnected\v"));
    EXPECT_EQ(ReceiveNow(), std::nullopt);
}

TEST_F(TraceTest, EachOperationFramesItsPieceWithItsCodes)
{
    ConnectViewer();
    struct Case
    {
        std::function<void()> trace;
        std::u16string piece;
    };
    const Case cases[] = {
        {[] { TraceHighlighted("x%d", 1); }, u"~CCx1"},
        {[] { TracePlain("%s-%s", "ü", "😀"); }, u"~CGü-😀"},
        {[] { TraceIf(0x40, "in %s", "bound"); }, u"~CGin bound"},
        {[] { TraceAlert("%s!", "alarm"); }, u"~CG~BAalarm!~B@"},
        {[] { TraceString("a\x02~Cb\r\n"); }, u"~CCa\x02~Cb\r\n"},
        {[] { TraceText("A\x02\x03", 'G'); }, u"~CGA[STX][ETX]"},
        {[] { TraceText("done", 'D'); }, u"~CDdone\v"},
        {[] { TraceText("\vline\v", 'B'); }, u"~CB\vline\v"},
        {[] { TraceTextN("a\0b", 3, 'C'); }, u"~CCa[NUL]b"},
    };
    for (const Case& c : cases) {
        c.trace();
        EXPECT_EQ(Receive(), Le(c.piece));
    }
    EXPECT_EQ(ReceiveNow(), std::nullopt);
}

TEST_F(TraceTest, ControlCharactersButTheVerticalTabAppearByName)
{
    ConnectViewer();
    std::string all;
    for (int c = 0; c < 32; ++c)
        all.push_back(static_cast<char>(c));
    TraceTextN(all.data(), all.size(), 'G');
    EXPECT_EQ(Receive(), Le(u"~CG[NUL][SOH][STX][ETX][EOT][ENQ][ACK][BEL][BS][HT][LF]\v[FF][CR][SO][SI]"
                            u"[DLE][DC1][DC2][DC3][DC4][NAK][SYN][ETB][CAN][EM][SUB][ESC][FS][GS][RS][US]"));
}

TEST_F(TraceTest, FormattedTraceIsOnWithFlagZeroAndAnOpenOutput)
{
    EXPECT_FALSE(IsFormattedTraceOn()) << "no output";
    ConnectViewer();
    EXPECT_TRUE(IsFormattedTraceOn());
    SetDebugFlags(~1u);
    EXPECT_FALSE(IsFormattedTraceOn()) << "flag 0 off";
}

TEST_F(TraceTest, WithFlagZeroOffOnlyAlertsAndTextsAreWritten)
{
    ConnectViewer();
    SetDebugFlags(~1u);
    TraceHighlighted("highlighted");
    TracePlain("plain");
    TraceIf(~0u, "topic");
    TraceString("string");
    TraceAlert("alert");
    TraceText("text", 'G');
    EXPECT_EQ(Receive(), Le(u"~CG~BAalert~B@"));
    EXPECT_EQ(Receive(), Le(u"~CGtext"));
    EXPECT_EQ(ReceiveNow(), std::nullopt);
}

TEST_F(TraceTest, TraceIfNeedsATopicOfTheMask)
{
    ConnectViewer();  // flags 0x41
    EXPECT_FALSE(IsDebugFlagSet(0x2));
    EXPECT_TRUE(IsDebugFlagSet(0x42));
    TraceIf(0x2, "connects");
    TraceIf(0x42, "inbound");
    EXPECT_EQ(Receive(), Le(u"~CGinbound"));
    EXPECT_EQ(ReceiveNow(), std::nullopt);
}

TEST_F(TraceTest, FormattedTextIsCutAt16383UnitsBetweenCodePoints)
{
    ConnectViewer();
    TracePlain("%s", std::string(20000, 'a').c_str());
    EXPECT_EQ(Receive(), Le(u"~CG" + std::u16string(16383, u'a')));

    // The pair of a character beyond U+FFFF does not fit into the last unit: it is left out.
    TracePlain("%s%s", std::string(16382, 'a').c_str(), "😀");
    EXPECT_EQ(Receive(), Le(u"~CG" + std::u16string(16382, u'a')));

    // Three-byte characters: the formatted bytes run out exactly at the limit.
    std::string euros;
    for (int i = 0; i < 20000; ++i)
        euros += "€";
    TraceAlert("%s", euros.c_str());
    EXPECT_EQ(Receive(), Le(u"~CG~BA" + std::u16string(16383, u'€') + u"~B@"));
}

TEST_F(TraceTest, LongTextsGoOutInPiecesAndOnlyTheFirstCarriesTheColour)
{
    ConnectViewer();
    // TraceText writes once more than 16384 units are built.
    TraceText(std::string(20000, 'a'), 'G');
    EXPECT_EQ(Receive(), Le(u"~CG" + std::u16string(16382, u'a')));
    EXPECT_EQ(Receive(), Le(std::u16string(20000 - 16382, u'a')));

    // TraceString writes pieces of at most 16384 units.
    TraceString(std::string(20000, 'b'));
    EXPECT_EQ(Receive(), Le(u"~CC" + std::u16string(16381, u'b')));
    EXPECT_EQ(Receive(), Le(std::u16string(20000 - 16381, u'b')));
    EXPECT_EQ(ReceiveNow(), std::nullopt);
}

TEST_F(TraceTest, SetDebugFlagLogsAndTracesTheChangeThenSwitchesTheBit)
{
    ConnectViewer();
    std::vector<std::string> logged;
    SetInformationLineSink([&](const std::string& line) { logged.push_back(line); });

    SetDebugFlag(10, true);
    EXPECT_EQ(g_DebugFlags.load(), 0x441u);
    EXPECT_EQ(Receive(), Le(u"~CC\v~CG*** User has changed debug flags [00000041]: 10-<Undefined> is now ON\v"));

    SetDebugFlag(6, false);
    EXPECT_EQ(g_DebugFlags.load(), 0x401u);
    EXPECT_EQ(Receive(), Le(u"~CC\v~CG*** User has changed debug flags [00000441]: 06-Inbound Connects is now OFF\v"));

    SetDebugFlag(32, true);
    SetDebugFlag(-1, true);
    EXPECT_EQ(g_DebugFlags.load(), 0x401u);
    EXPECT_EQ(ReceiveNow(), std::nullopt);

    EXPECT_THAT(logged, ElementsAre("User has changed debug flags [00000041]: 10-<Undefined> is now ON",
                                    "User has changed debug flags [00000441]: 06-Inbound Connects is now OFF"));
    SetInformationLineSink(nullptr);
}

TEST_F(TraceTest, DebugFlagNames)
{
    EXPECT_STREQ(GetDebugFlagName(0), "Generic");
    EXPECT_STREQ(GetDebugFlagName(15), "Ember");
    EXPECT_STREQ(GetDebugFlagName(29), "Parameter Link");
    EXPECT_STREQ(GetDebugFlagName(19), "<Undefined>");
    EXPECT_STREQ(GetDebugFlagName(32), "<Undefined>");
    EXPECT_STREQ(TraceDebugFlags[19], "");
}

TEST_F(TraceTest, OutputsDefaultToTheRuntimeFolderAndTheDataRoot)
{
    SetTraceSocketPath({});
    SetTraceFolder({});
    EXPECT_EQ(GetTraceSocketPath(), platform::RuntimeDir() / "COMMTRACE");
    EXPECT_EQ(GetTraceFolder(), platform::DataRoot() / "LogFiles" / "Trace");
}

TEST_F(TraceTest, BulkGathersPiecesIntoOneMessage)
{
    ConnectViewer();
    {
        Trace::Bulk outer;
        TracePlain("one");
        {
            Trace::Bulk inner;
            TraceText("two", 'G');
        }
        EXPECT_EQ(ReceiveNow(), std::nullopt);
        TraceAlert("three");
    }
    EXPECT_EQ(Receive(), Le(u"~CGone~CGtwo~CG~BAthree~B@"));
    TracePlain("after");
    EXPECT_EQ(Receive(), Le(u"~CGafter"));
}

TEST_F(TraceTest, FullBulkIsWrittenBeforeAPieceThatWouldFillIt)
{
    ConnectViewer();
    const std::string text(16000, 'a');
    const std::u16string piece = u"~CG" + std::u16string(16000, u'a');
    {
        Trace::Bulk bulk;
        TraceText(text, 'G');
        TraceText(text, 'G');
        TraceText(text, 'G');  // 3 x 16003 units would pass 32768
    }
    EXPECT_EQ(Receive(), Le(piece + piece));
    EXPECT_EQ(Receive(), Le(piece));
}

TEST_F(TraceTest, AfterTheViewerQuitsOnlyAForcedCallReconnects)
{
    ConnectViewer();
    m_viewer->Disconnect();
    TracePlain("lost");  // the write fails and closes the output
    EXPECT_FALSE(TraceConnect(false));
    TracePlain("dropped");
    TraceAlert("dropped too");
    EXPECT_FALSE(m_viewer->HasPendingConnection());

    ASSERT_TRUE(TraceConnect(true));
    m_viewer->Accept();
    EXPECT_EQ(Receive(), kMark);
    EXPECT_EQ(Receive(), Le(u"~CG\vConnected\v"));
    TracePlain("back");
    EXPECT_EQ(Receive(), Le(u"~CGback"));
}

TEST_F(TraceTest, TheEndOfATraceFileReconnectsToTheViewer)
{
    ConnectViewer();
    ASSERT_TRUE(StartTraceFile("session", false));
    EXPECT_EQ(Receive(), Le(u"~CC\vTrace into file \"session.log\"\v"));
    EXPECT_EQ(Receive(), std::nullopt);  // the viewer's connection was closed for the file
    EXPECT_TRUE(IsTracingToFile());

    StopTraceFile();
    EXPECT_FALSE(IsTracingToFile());
    m_viewer->Accept();
    EXPECT_EQ(Receive(), kMark);
    EXPECT_EQ(Receive(), Le(u"~CG\vConnected\v"));
    EXPECT_EQ(Receive(), Le(u"~CC\vTrace into file \"session.log\" ended\v"));
}

TEST_F(TraceTest, ATraceFileNameWithoutADotGetsLog)
{
    ASSERT_TRUE(StartTraceFile("session", false));
    EXPECT_EQ(GetTraceFileName(), "session.log");
    EXPECT_TRUE(fs::exists(m_dir / "Trace" / "session.log"));

    ASSERT_TRUE(StartTraceFile("run.txt", false));
    EXPECT_EQ(GetTraceFileName(), "run.txt");
    EXPECT_TRUE(fs::exists(m_dir / "Trace" / "run.txt"));

    // Only the file's own name counts, not a dot in a folder name.
    fs::create_directory(m_dir / "logs.d");
    const std::string absolute = (m_dir / "logs.d" / "plain").string();
    ASSERT_TRUE(StartTraceFile(absolute, false));
    EXPECT_EQ(GetTraceFileName(), absolute + ".log");
    EXPECT_TRUE(fs::exists(absolute + ".log"));
    StopTraceFile();
    EXPECT_EQ(GetTraceFileName(), absolute + ".log");  // the last name stays known
}

TEST_F(TraceTest, FileModeWritesAColourCodeOnlyWhereTheColourChanges)
{
    ScopedFakeClock clock;
    ASSERT_TRUE(StartTraceFile("example", false));
    TracePlain("\vword1\v");
    TracePlain("\vword2\v");
    StopTraceFile();

    const std::string header = "*** Logging Started " + FormatDateTime(clock.Now()) + " [" +
                               platform::ComputerName() + ", " + GetVersionInfo().m_FileVersionText + "]";
    const std::string expected = "~CC" + header + "\r\n~CGword1\r\nword2\r\n";
    EXPECT_EQ(ReadFile(m_dir / "Trace" / "example.log"), kMark + Le(platform::Utf8ToUtf16(expected)));
}

TEST_F(TraceTest, FileModeConversion)
{
    struct Case
    {
        const char* what;
        std::vector<std::u16string> pieces;
        std::u16string text;  // after the header line
    };
    const Case cases[] = {
        {"background before foreground, each only on change",
         {u"~CG~BAx~B@\v", u"~CGy\v"},
         u"~BA~CGx\r\n~B@y\r\n"},
        {"other escapes stay as they are", {u"~CGa~~b~Xc\r\nd"}, u"~CGa~~b~Xc\r\nd"},
        {"vertical tabs write no empty lines", {u"\v\v~CGa\v\v", u"\vb"}, u"~CGa\r\nb"},
        {"text without codes keeps the colour", {u"abc"}, u"abc"},
        {"a code split across pieces", {u"x~", u"C", u"Gq"}, u"x~CGq"},
        {"a colour replaced before any text is never written", {u"~CD\v", u"~CC\vz"}, u"z"},
        {"the first normal background is written once", {u"~B@a", u"~B@b"}, u"~B@ab"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "case" + std::to_string(n++) + ".log";
        ASSERT_TRUE(StartTraceFile(name, false));
        for (const std::u16string& piece : c.pieces)
            TraceWrite(piece.data(), piece.size());
        StopTraceFile();
        EXPECT_EQ(BodyOf(ReadFile(m_dir / "Trace" / name)), c.text);
    }
}

TEST_F(TraceTest, FileModeKeepsPiecesLargerThanTheFileBuffer)
{
    ASSERT_TRUE(StartTraceFile("large", false));
    TracePlain("\vbefore\v");
    TraceText(std::string(10000, 'z'), 'G');
    StopTraceFile();
    EXPECT_EQ(BodyOf(ReadFile(m_dir / "Trace" / "large.log")), u"~CGbefore\r\n" + std::u16string(10000, u'z'));
}

// The trace file's texts as the file buffer's rule gives them, worked out apart from the trace: a
// buffer of 8192 units is written when fill + piece >= 8192, and a piece that still does not fit
// is written on its own; a pass over the pieces ends with what the buffer holds. Once the file's
// size, counted per text written, reaches the limit, the text goes on in a new file after `head`.
class BufferRule
{
public:
    BufferRule(uint64_t bytes, uint64_t limit, std::u16string head)
        : m_bytes(bytes), m_limit(limit), m_head(std::move(head)), m_files(1)
    {
    }

    void Piece(const std::u16string& piece)
    {
        if (m_buffer.size() + piece.size() >= kBufferUnits) {
            Write(m_buffer);
            m_buffer.clear();
        }
        if (m_buffer.size() + piece.size() < kBufferUnits)
            m_buffer += piece;
        else
            Write(piece);
    }
    void EndPass()
    {
        if (!m_buffer.empty())
            Write(m_buffer);
        m_buffer.clear();
    }
    /// What each file received, the first (after what it held before) to the last (from its head).
    const std::vector<std::u16string>& Files() const { return m_files; }

private:
    static constexpr size_t kBufferUnits = 8192;

    void Write(const std::u16string& text)
    {
        m_files.back() += text;
        m_bytes += 2 * text.size();
        if (m_limit != 0 && m_bytes >= m_limit) {
            m_files.push_back(m_head);
            m_bytes = 2 * m_head.size();
        }
    }

    uint64_t m_bytes;
    uint64_t m_limit;
    std::u16string m_head;
    std::u16string m_buffer;
    std::vector<std::u16string> m_files;
};

// Pieces of plain text (which the file takes unchanged) with lengths at the edges of the buffer
// rule, each of its own letter so that a piece out of place shows.
std::vector<std::u16string> EdgePieces(int round)
{
    const size_t lengths[] = {
        100, 8092,         // fill + piece == 8192: the buffer is written first
        8191, 1,           // a piece of 8191 fills a buffer alone; the next unit writes it
        8192,              // as large as the buffer: written on its own after the one before
        10000,             // larger, after an empty buffer
        3000, 3000, 2191,  // 8191 gathered
        20,
    };
    std::vector<std::u16string> pieces;
    for (size_t length : lengths)
        pieces.emplace_back(length, static_cast<char16_t>(u'a' + (round * 10 + pieces.size()) % 26));
    return pieces;
}

std::u16string Joined(const std::vector<std::u16string>& pieces)
{
    std::u16string all;
    for (const std::u16string& piece : pieces)
        all += piece;
    return all;
}

// Write calls the calling thread has made so far; nothing without the kernel's I/O accounting.
std::optional<uint64_t> WriteCallsOfThisThread()
{
    std::ifstream in("/proc/thread-self/io");
    std::string key;
    uint64_t value = 0;
    while (in >> key >> value) {
        if (key == "syscw:")
            return value;
    }
    return std::nullopt;
}

TEST_F(TraceTest, ATraceFileHoldsWhatTheBufferRuleGivesAcrossBuffersAndARollOver)
{
    ScopedFakeClock clock;
    const fs::path current = m_dir / "Trace" / "rule.log";
    ASSERT_TRUE(StartTraceFile("rule", false));
    FlushTraceFile();  // the header in a pass of its own
    const std::string before = ReadFile(current);
    // The file rolls over in the second of two passes, and the rest stays below the limit.
    constexpr uint64_t kLimitAfterHeader = 100000;
    SetTraceFileLimit(before.size() + kLimitAfterHeader);
    const std::u16string head = u"\uFEFF" + platform::Utf8ToUtf16("~CC*** Trace continued " +
                                                                  FormatDateTime(clock.Now()) +
                                                                  "; the earlier lines are in \"rule.log.1\"\r\n");
    BufferRule rule(before.size(), before.size() + kLimitAfterHeader, head);
    {
        // Holding the trace's lock keeps the writer thread out: each flush is one pass, here.
        CxLockGuard hold(&g_TraceLock, CxLockGuard::eLockWrite);
        for (int pass = 0; pass < 2; ++pass) {
            for (const std::u16string& piece : EdgePieces(pass)) {
                TraceWrite(piece.data(), piece.size());
                rule.Piece(piece);
            }
            FlushTraceFile();
            rule.EndPass();
        }
    }
    StopTraceFile();

    const std::vector<std::u16string>& files = rule.Files();
    ASSERT_EQ(files.size(), 2u) << "the case is meant to roll over once";
    ASSERT_GT(files[1].size(), head.size()) << "the case is meant to roll over before its end";
    EXPECT_EQ(ReadFile(m_dir / "Trace" / "rule.log.1"), before + Le(files[0]));
    EXPECT_EQ(ReadFile(current), Le(files[1]));
}

TEST_F(TraceTest, APassOverManyBuffersOfPendingTextWritesTheFileOnce)
{
    const fs::path path = m_dir / "Trace" / "once.log";
    ASSERT_TRUE(StartTraceFile("once", false));
    FlushTraceFile();
    const std::string before = ReadFile(path);
    std::vector<std::u16string> pieces = EdgePieces(0);
    for (std::u16string& piece : EdgePieces(1))
        pieces.push_back(std::move(piece));
    std::optional<uint64_t> writes;
    {
        // The pass runs on this thread, which the kernel counts the write calls of.
        CxLockGuard hold(&g_TraceLock, CxLockGuard::eLockWrite);
        for (const std::u16string& piece : pieces)
            TraceWrite(piece.data(), piece.size());
        const std::optional<uint64_t> ahead = WriteCallsOfThisThread();
        FlushTraceFile();
        const std::optional<uint64_t> after = WriteCallsOfThisThread();
        if (ahead && after)
            writes = *after - *ahead;
    }
    EXPECT_EQ(ReadFile(path), before + Le(Joined(pieces)));
    StopTraceFile();
    if (!writes)
        GTEST_SKIP() << "the kernel does not count write calls here";
    EXPECT_EQ(*writes, 1u) << "one write for the whole pass, not one per buffer";
}

// Caps the size of files the process writes (a write past it fails), as a full disk would.
class FileSizeCap
{
public:
    explicit FileSizeCap(uint64_t bytes)
    {
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &m_signal);
        ::getrlimit(RLIMIT_FSIZE, &m_limit);
        rlimit capped = m_limit;
        capped.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeCap()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_limit);
        ::sigaction(SIGXFSZ, &m_signal, nullptr);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

private:
    rlimit m_limit{};
    struct sigaction m_signal{};
};

TEST_F(TraceTest, AWriteThatFailsStopsTheTraceFileAndDropsWhatFollows)
{
    const fs::path path = m_dir / "Trace" / "full.log";
    ASSERT_TRUE(StartTraceFile("full", false));
    FlushTraceFile();
    const std::string before = ReadFile(path);
    const std::string traced = Le(Joined(EdgePieces(0)));
    const size_t cap = before.size() + 10000;  // inside the second buffer: the write stops short
    bool stillTracing = true;
    {
        FileSizeCap full(cap);
        for (const std::u16string& piece : EdgePieces(0))
            TraceWrite(piece.data(), piece.size());
        FlushTraceFile();
        stillTracing = IsTracingToFile();
    }
    EXPECT_FALSE(stillTracing);
    EXPECT_EQ(ReadFile(path), (before + traced).substr(0, cap));

    const std::u16string later(100, u'z');
    TraceWrite(later.data(), later.size());
    FlushTraceFile();
    EXPECT_FALSE(IsTracingToFile());
    EXPECT_EQ(fs::file_size(path), cap);
}

// The numbered lines "line <n>" of decoded file text, in the order they stand.
std::vector<int> NumberedLines(const std::u16string& text)
{
    std::vector<int> numbers;
    const std::string utf8 = platform::Utf16ToUtf8(text);
    for (size_t at = 0; (at = utf8.find("line ", at)) != std::string::npos; at += 5)
        numbers.push_back(std::atoi(utf8.c_str() + at + 5));
    return numbers;
}

TEST_F(TraceTest, ATraceFilePastItsLimitRollsOverAndLosesNoLine)
{
    constexpr uint64_t kLimit = 30000;
    SetTraceFileLimit(kLimit);
    ASSERT_TRUE(StartTraceFile("roll", false));
    const fs::path current = m_dir / "Trace" / "roll.log";
    const fs::path older = m_dir / "Trace" / "roll.log.1";

    // The numbered lines both files hold so far, read while the writer may be writing them (a
    // file just begun or a line half written only makes the poll look again).
    const auto linesWritten = [&] {
        std::vector<int> numbers;
        for (const fs::path& path : {older, current}) {
            const std::string bytes = ReadFile(path);
            std::u16string text;
            for (size_t i = kMark.size(); i + 1 < bytes.size(); i += 2)
                text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                     static_cast<unsigned char>(bytes[i + 1]) << 8));
            const size_t headerEnd = text.find(u"\r\n");
            const std::vector<int> found =
                NumberedLines(headerEnd == std::u16string::npos ? std::u16string() : text.substr(headerEnd + 2));
            numbers.insert(numbers.end(), found.begin(), found.end());
        }
        return numbers;
    };
    // Lines go out in batches of about 4,000 bytes, each waited for in the files (polled, at the
    // writer's own pace), until the file has rolled over; one batch more then lands in the new
    // file. A batch is far below the limit, so the new file cannot roll over again meanwhile,
    // however the writer takes the lines.
    constexpr int kBatch = 20;
    int lines = 0;
    bool rolled = false;
    for (int batch = 0; batch < 40 && !rolled; ++batch) {
        rolled = fs::exists(older);
        for (int n = 0; n < kBatch; ++n, ++lines)
            TracePlain("\vline %d %s\v", lines, std::string(90, 'x').c_str());
        std::vector<int> written;
        for (int wait = 0; wait < 2000; ++wait) {
            written = linesWritten();
            if (written.size() == size_t(lines) && !written.empty() && written.back() == lines - 1)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polled, not timed
        }
        ASSERT_EQ(written.size(), size_t(lines)) << "the writer did not write the lines traced";
    }
    StopTraceFile();
    ASSERT_TRUE(rolled) << "no roll-over after " << lines << " lines";

    EXPECT_LT(fs::file_size(older), kLimit + 2 * 8192);  // at most one buffer past the limit
    const std::u16string text = TextOf(ReadFile(current));
    const std::string head = platform::Utf16ToUtf8(text.substr(0, text.find(u"\r\n")));
    const std::u16string continued = BodyOf(ReadFile(current));
    EXPECT_THAT(head, StartsWith("~CC*** Trace continued "));
    EXPECT_THAT(head, EndsWith("; the earlier lines are in \"roll.log.1\""));
    // The text goes on in the colour it had: plain.
    EXPECT_THAT(platform::Utf16ToUtf8(continued), StartsWith("~CG"));

    std::vector<int> all = NumberedLines(BodyOf(ReadFile(older)));
    const std::vector<int> after = NumberedLines(continued);
    EXPECT_GE(after.size(), size_t{kBatch});
    all.insert(all.end(), after.begin(), after.end());
    ASSERT_EQ(all.size(), size_t(lines));
    for (int n = 0; n < lines; ++n)
        EXPECT_EQ(all[n], n);
}

TEST_F(TraceTest, TheWriterThreadWritesTheLinesInOrderWhileTheFileStaysOpen)
{
    // The tracing threads only hand their lines over; the writer writes them with the file still
    // open, each line once, in the order traced, across threads taking turns.
    ASSERT_TRUE(StartTraceFile("open", false));
    constexpr int kLines = 3000;
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (;;) {
                // One line at a time across the threads, numbered in the order traced.
                static std::mutex turn;
                std::lock_guard hold(turn);
                const int n = next.fetch_add(1);
                if (n >= kLines)
                    return;
                TracePlain("\vline %d %s\v", n, std::string(40, 'y').c_str());
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const fs::path path = m_dir / "Trace" / "open.log";
    std::vector<int> written;
    for (int wait = 0; wait < 2000 && written.size() < size_t{kLines}; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polled, not timed: the writer's own pace
        written = NumberedLines(BodyOf(ReadFile(path)));
    }
    EXPECT_TRUE(IsTracingToFile());
    ASSERT_EQ(written.size(), size_t{kLines});
    for (int n = 0; n < kLines; ++n)
        ASSERT_EQ(written[n], n);
    StopTraceFile();
}

TEST_F(TraceTest, ATraceFileThatCannotRollOverGrowsOnAndSaysSo)
{
    // A folder in the way of the older file's name: the rename fails, even for root.
    fs::create_directories(m_dir / "Trace" / "stuck.log.1" / "inside");
    SetTraceFileLimit(4096);
    ASSERT_TRUE(StartTraceFile("stuck", false));
    for (int n = 0; n < 100; ++n)
        TracePlain("\vline %d %s\v", n, std::string(90, 'x').c_str());
    StopTraceFile();

    const std::u16string text = BodyOf(ReadFile(m_dir / "Trace" / "stuck.log"));
    const std::string utf8 = platform::Utf16ToUtf8(text);
    const std::string said = "Trace file \"stuck.log\" cannot roll over: ";
    EXPECT_NE(utf8.find(said), std::string::npos);
    EXPECT_EQ(utf8.find(said), utf8.rfind(said)) << "said more than once";
    EXPECT_EQ(NumberedLines(text).size(), 100u);
}

TEST_F(TraceTest, TheRollOverNoticeReachesTheFileWhenAStopRacesTheWriter)
{
    // The writer thread wakes for the lines while the stop runs: whichever of them finds the
    // failure, the notice is in the file, once.
    fs::create_directories(m_dir / "Trace" / "racing.log.1" / "inside");
    SetTraceFileLimit(4096);
    const std::string said = "Trace file \"racing.log\" cannot roll over: ";
    for (int round = 0; round < 200; ++round) {
        ASSERT_TRUE(StartTraceFile("racing", false));
        for (int n = 0; n < 60; ++n)
            TracePlain("\vline %d %s\v", n, std::string(90, 'x').c_str());
        StopTraceFile();
        const std::string utf8 = platform::Utf16ToUtf8(BodyOf(ReadFile(m_dir / "Trace" / "racing.log")));
        ASSERT_NE(utf8.find(said), std::string::npos) << "round " << round;
        ASSERT_EQ(utf8.find(said), utf8.rfind(said)) << "said more than once in round " << round;
    }
}

TEST_F(TraceTest, AppendWritesAtTheEndAndKeepsOneMark)
{
    ASSERT_TRUE(StartTraceFile("app", false));
    TracePlain("\vfirst\v");
    ASSERT_TRUE(StartTraceFile("app", true));
    TracePlain("\vsecond\v");
    StopTraceFile();
    const std::string body = platform::Utf16ToUtf8(BodyOf(ReadFile(m_dir / "Trace" / "app.log")));
    EXPECT_THAT(body, StartsWith("~CGfirst\r\n~CCTrace into file \"app.log\"\r\n~CC*** Logging Started "));
    EXPECT_THAT(body, EndsWith("\r\n~CGsecond\r\n"));
    EXPECT_EQ(body.find("\uFEFF"), std::string::npos);  // no second mark

    ASSERT_TRUE(StartTraceFile("app", false));
    StopTraceFile();
    EXPECT_EQ(BodyOf(ReadFile(m_dir / "Trace" / "app.log")), u"");
}

TEST_F(TraceTest, AFileThatCannotBeOpenedIsReportedWithTheSystemText)
{
    ConnectViewer();
    const std::string name = (m_dir / "missing" / "x.log").string();
    EXPECT_FALSE(StartTraceFile(name, false));
    EXPECT_FALSE(IsTracingToFile());
    EXPECT_EQ(Receive(), Le(platform::Utf8ToUtf16("~CC\vTrace into file \"" + name + "\"\v")));
    // Starting a file closes the viewer's connection; the failure comes on a new one.
    EXPECT_EQ(Receive(), std::nullopt);
    m_viewer->Accept();
    EXPECT_EQ(Receive(), kMark);
    EXPECT_EQ(Receive(), Le(u"~CG\vConnected\v"));
    EXPECT_EQ(Receive(), Le(platform::Utf8ToUtf16("~CC\vTrace into file \"" + name +
                                                   "\" failed: No such file or directory\v")));
}

TEST_F(TraceTest, LockFaultsAreTracedAsAlerts)
{
    ConnectViewer();
    CxReadWriteLockObject lock;
    lock.UnlockRead();
    const std::optional<std::string> piece = Receive();
    ASSERT_TRUE(piece.has_value());
    const std::string text = platform::Utf16LeBytesToUtf8(*piece);
    EXPECT_THAT(text, StartsWith("~CG~BA\v"));
    EXPECT_THAT(text, HasSubstr("UnlockRead without a read hold"));
    EXPECT_THAT(text, EndsWith("\v~B@"));
}

TEST_F(TraceTest, ConcurrentThreadsNeverMixTheirPieces)
{
    ConnectViewer();
    constexpr int kThreads = 8;
    constexpr int kPieces = 200;

    std::map<std::string, int> nextOf;  // per thread: the number of the next piece expected
    bool ordered = true;
    int received = 0;
    std::thread reader([&] {
        while (received < kThreads * kPieces) {
            const std::optional<std::string> piece = m_viewer->Receive();
            if (!piece)
                return;
            // "~CG" + "T<t>:<i>:" + filler of one repeated letter.
            const std::string text = platform::Utf16LeBytesToUtf8(*piece);
            const size_t second = text.find(':', text.find(':') + 1);
            const std::string thread = text.substr(3, text.find(':') - 3);
            const int index = std::stoi(text.substr(text.find(':') + 1));
            const std::string filler = text.substr(second + 1);
            if (index != nextOf[thread]++ || filler != std::string(filler.size(), thread.back() + 'a' - '0'))
                ordered = false;
            ++received;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            const std::string filler(static_cast<size_t>(100 + 300 * t), static_cast<char>('a' + t));
            for (int i = 0; i < kPieces; ++i) {
                if (i % 50 == 0) {
                    Trace::Bulk bulk;  // a bulk of one piece is still one message per piece here
                    TracePlain("T%d:%d:%s", t, i, filler.c_str());
                } else {
                    TracePlain("T%d:%d:%s", t, i, filler.c_str());
                }
            }
        });
    }
    for (std::thread& w : writers)
        w.join();
    reader.join();
    EXPECT_EQ(received, kThreads * kPieces);
    EXPECT_TRUE(ordered);
}

TEST_F(TraceTest, ConcurrentTracingWhileTraceFilesChangeKeepsLinesWhole)
{
    constexpr int kThreads = 4;
    constexpr int kFiles = 8;
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t, &stop, &calls] {
            const std::string filler(static_cast<size_t>(50 + 700 * t), static_cast<char>('a' + t));
            for (int i = 0; !stop.load(); ++i) {
                TracePlain("\vT%d:%d:%s\v", t, i, filler.c_str());
                ++calls;
            }
        });
    }
    for (int f = 0; f < kFiles; ++f) {
        ASSERT_TRUE(StartTraceFile("switch" + std::to_string(f), false));
        for (const int before = calls.load(); calls.load() < before + 10 * kThreads;)
            std::this_thread::yield();  // let the writers reach this file
    }
    StopTraceFile();
    stop = true;
    for (std::thread& w : writers)
        w.join();

    // A whole line: an optional colour code, then a writer's line or one of the trace's own.
    auto whole = [](std::string_view l) {
        if (l.starts_with("~CC") || l.starts_with("~CG"))
            l.remove_prefix(3);
        if (l.starts_with("*** Logging Started ") || (l.starts_with("Trace into file \"") && l.ends_with("\"")))
            return true;
        if (l.size() < 6 || l[0] != 'T' || l[1] < '0' || l[1] > '3' || l[2] != ':')
            return false;
        const size_t colon = l.find(':', 3);
        const char letter = static_cast<char>('a' + (l[1] - '0'));
        return colon != std::string_view::npos && colon > 3 &&
               l.substr(3, colon - 3).find_first_not_of("0123456789") == std::string_view::npos &&
               l.size() == colon + 1 + 50 + 700 * static_cast<size_t>(l[1] - '0') &&
               l.substr(colon + 1).find_first_not_of(letter) == std::string_view::npos;
    };
    for (int f = 0; f < kFiles; ++f) {
        const std::string body = platform::Utf16ToUtf8(BodyOf(ReadFile(m_dir / "Trace" / ("switch" + std::to_string(f) + ".log"))));
        size_t start = 0;
        int writerLines = 0;
        for (size_t end; (end = body.find("\r\n", start)) != std::string::npos; start = end + 2) {
            const std::string_view l = std::string_view(body).substr(start, end - start);
            ASSERT_TRUE(whole(l)) << "file " << f << ": " << l.substr(0, 80);
            writerLines += l.find("T") <= 3 ? 1 : 0;
        }
        EXPECT_EQ(start, body.size()) << "file " << f << " ends inside a line";
        EXPECT_GT(writerLines, 0) << "file " << f;
    }
}

}  // namespace
