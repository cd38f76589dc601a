/*
 * Turns the program's arguments into fields that tell the startup code what to do, and produces
 * the build texts that some switches ask for. ParseCommandLine strips the dashes and hands each
 * argument to ParseParam; the application's class handles its own switches first and passes the
 * rest to the general one. The build switches do their work during parsing and set
 * m_bEndAfterParsing, while the others only set fields. The decision between a new and an opened
 * file falls at the last argument, when all switches are known.
 */
#include "app/command_line.h"

#include <strings.h>
#include <sys/random.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "core/trace.h"
#include "core/text_compare.h"
#include "core/version.h"

namespace {

// write may take only part of the data, so the loop goes on with the rest. An error ends the
// output silently.
void WriteToStandardOutput(std::string_view text)
{
    const char* data = text.data();
    size_t left = text.size();
    while (left)
    {
        const ssize_t n = ::write(STDOUT_FILENO, data, left);
        if (n <= 0)
            return;
        data += n;
        left -= static_cast<size_t>(n);
    }
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A variable that is set but empty counts as not set.
bool EnvironmentSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

// --- CCommandLineInfo --------------------------------------------------------------------------------

void CCommandLineInfo::ParseParam(std::string_view param, bool isSwitch, bool isLast)
{
    if (isSwitch)
        ParseParamFlag(param);
    else
        ParseParamNotFlag(param);
    ParseLast(isLast);
}

// An unknown switch is ignored, and of several command switches the last one wins. Embedding and
// Automation leave the command alone and only hide the splash screen.
void CCommandLineInfo::ParseParamFlag(std::string_view param)
{
    if (EqualsNoCase(param, "pt"))
        m_nShellCommand = EShellCommand::FilePrintTo;
    else if (EqualsNoCase(param, "p"))
        m_nShellCommand = EShellCommand::FilePrint;
    else if (EqualsNoCase(param, "Register") || EqualsNoCase(param, "Regserver"))
        m_nShellCommand = EShellCommand::AppRegister;
    else if (EqualsNoCase(param, "Unregister") || EqualsNoCase(param, "Unregserver"))
        m_nShellCommand = EShellCommand::AppUnregister;
    else if (EqualsNoCase(param, "dde"))
        m_nShellCommand = EShellCommand::FileDDE;
    else if (EqualsNoCase(param, "Embedding"))
    {
        m_bRunEmbedded = true;
        m_bShowSplash = false;
    }
    else if (EqualsNoCase(param, "Automation"))
    {
        m_bRunAutomated = true;
        m_bShowSplash = false;
    }
}

// The first plain argument is the file. Further ones count only once "pt" was seen, in the order
// printer, driver, port; anything beyond that is dropped.
void CCommandLineInfo::ParseParamNotFlag(std::string_view param)
{
    if (m_strFileName.empty())
        m_strFileName = param;
    else if (m_nShellCommand == EShellCommand::FilePrintTo && m_strPrinterName.empty())
        m_strPrinterName = param;
    else if (m_nShellCommand == EShellCommand::FilePrintTo && m_strDriverName.empty())
        m_strDriverName = param;
    else if (m_nShellCommand == EShellCommand::FilePrintTo && m_strPortName.empty())
        m_strPortName = param;
}

// Waits for the last argument because a later switch may still choose another command: "a.zez -p"
// must print and not open.
void CCommandLineInfo::ParseLast(bool isLast)
{
    if (isLast && m_nShellCommand == EShellCommand::FileNew && !m_strFileName.empty())
        m_nShellCommand = EShellCommand::FileOpen;
}

void ParseCommandLine(CCommandLineInfo& info, std::span<const std::string> arguments)
{
    // Argument 0 is the program's name.
    for (size_t i = 1; i < arguments.size(); ++i)
    {
        std::string_view argument = arguments[i];
        const bool isLast = i + 1 == arguments.size();
        size_t dashes = 0;
        // At most two dashes are removed: "-pt" and "--pt" both give "pt", while "---x" gives
        // "-x".
        while (dashes < 2 && dashes < argument.size() && argument[dashes] == '-')
            ++dashes;
        // An argument of dashes alone, "-" or "--", is no switch and is passed on unchanged as a
        // plain one.
        if (dashes > 0 && dashes < argument.size())
            info.ParseParam(argument.substr(dashes), true, isLast);
        else
            info.ParseParam(argument, false, isLast);
    }
}

void ParseCommandLine(CCommandLineInfo& info, int argc, const char* const* argv)
{
    std::vector<std::string> arguments;
    // Stops at a null pointer even if argc promises more.
    for (int i = 0; i < argc && argv[i]; ++i)
        arguments.emplace_back(argv[i]);
    ParseCommandLine(info, arguments);
}

// --- CApplicationCommandLineInfo ------------------------------------------------------------------------

CApplicationCommandLineInfo::CApplicationCommandLineInfo() : m_Output(WriteToStandardOutput) {}

// Once Trace was seen, each later plain argument starts a trace file and is no longer taken as a
// document, so a document has to stand before that switch.
void CApplicationCommandLineInfo::ParseParam(std::string_view param, bool isSwitch, bool isLast)
{
    if (isSwitch)
    {
        // Taken here and not passed on, so the shell command stays as it was; "Regserver" still
        // reaches ParseParamFlag and selects AppRegister.
        if (EqualsNoCase(param, "Register"))
            m_bRegister = true;
        else if (EqualsNoCase(param, "Connect"))
            m_bConnect = true;
        else if (EqualsNoCase(param, "Trace"))
            m_bTraceMode = true;
        else if (EqualsNoCase(param, "BuildCopy"))
        {
            m_Output(GetBuildText());
            m_bEndAfterParsing = true;
        }
        else if (EqualsNoCase(param, "WebCopy"))
        {
            m_Output(GetBuildText() + "-" + MakeRandomIdentifier());
            m_bEndAfterParsing = true;
        }
        else if (EqualsNoCase(param, "BuildInfo"))
        {
            WriteBuildFiles();
            m_bEndAfterParsing = true;
        }
        else if (EqualsNoCase(param, "NoMonitor"))
            m_bNoMonitor = true;
        else if (EqualsNoCase(param, "Headless"))
            m_bHeadless = true;
        else if (EqualsNoCase(param, "Activate"))
            m_bActivate = true;
        else
            ParseParamFlag(param);
    }
    else if (m_bTraceMode)
        StartTraceFile(param, false);
    else
        ParseParamNotFlag(param);
    // Also after the program's own switches, so that a file named before them is still opened.
    ParseLast(isLast);
}

void CApplicationCommandLineInfo::WriteBuildFiles()
{
    std::string build = GetBuildText();
    for (char& c : build)
        if (c == ' ')
            c = '-';
    // Made once, so both output files carry the same identifier.
    const std::string identifier = MakeRandomIdentifier();
    const std::filesystem::path folder = m_BuildFolder / "Batches";
    for (const char* name : {"Build.template.txt", "Build.web.template.txt"})
    {
        // The file name in lower case with ".template." made "."; the folder keeps its case,
        // since names are case-sensitive here.
        std::string output = name;
        // The cast to unsigned char is needed because tolower is undefined for negative char
        // values.
        for (char& c : output)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // "build.web.template.txt" becomes "build.web.txt".
        ReplaceAll(output, ".template.", ".");
        WriteBuildFile(folder / name, folder / output, build, identifier);
    }
}

// --- build texts --------------------------------------------------------------------------------------

std::string GetBuildText()
{
    return GetVersionInfo().m_BuildText;
}

// The alphabet has 62 characters, so the remainder is always a valid index: 61 gives "z", 62
// starts again at "0", and 255 gives "7". Eight bytes make eight characters.
std::string RandomIdentifierFromBytes(const std::array<uint8_t, 8>& bytes)
{
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string identifier;
    for (uint8_t b : bytes)
        identifier += kAlphabet[b % 62];
    return identifier;
}

std::string MakeRandomIdentifier()
{
    std::array<uint8_t, 8> bytes{};
    // If the system gives too few bytes or none, rand fills all eight, so an identifier always
    // results.
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(std::rand());
    return RandomIdentifierFromBytes(bytes);
}

bool WriteBuildFile(const std::filesystem::path& templateFile, const std::filesystem::path& outputFile,
                    std::string_view buildWithDashes, std::string_view identifier)
{
    // The template is opened first, because opening the output empties it; a missing template
    // leaves an existing output file untouched.
    std::ifstream in(templateFile, std::ios::binary);
    if (!in)
        return false;
    std::ofstream out(outputFile, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    std::string line;
    while (std::getline(in, line))
    {
        // Templates with LF or CRLF both come out with CRLF; without this, a CRLF line would end
        // in two CRs.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        ReplaceAll(line, "[BUILD]", buildWithDashes);
        ReplaceAll(line, "[RANDOM]", identifier);
        out << line << "\r\n";
    }
    // Flushing here lets a late write error, such as a full disk, still show in the result.
    return static_cast<bool>(out.flush());
}

bool ShouldRunHeadless(const CApplicationCommandLineInfo& info)
{
    // One non-empty display variable, for X11 or Wayland, is enough to run with windows unless the
    // switch forbids it.
    return info.m_bHeadless || (!EnvironmentSet("DISPLAY") && !EnvironmentSet("WAYLAND_DISPLAY"));
}
