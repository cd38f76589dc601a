// The command line: the class library's part (file to open, print, DDE, automation) and the
// program's own switches, compared without regard to case, first match wins:
//
//     Register  Connect  Trace  BuildCopy  WebCopy  BuildInfo  NoMonitor  Headless  Activate
//
// "Activate" runs the configuration's activation ("Activating Configuration...", the editor's
// "Transfer Config") once the configuration has loaded at start-up, so that the zone's servers
// take it: the way to activate without an editor.
// A switch starts with '-' (or "--"): "-NoMonitor". The slash of old is not a switch character
// here, because every absolute path starts with it. After "Trace" every plain argument names a
// trace file. "BuildCopy", "WebCopy" and "BuildInfo" do their work while the line is parsed and
// make start-up end right after it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

/// What the shell asked the program to do, as the class library parses it.
class CCommandLineInfo
{
public:
    enum class EShellCommand
    {
        FileNew,
        FileOpen,
        FilePrint,
        FilePrintTo,
        FileDDE,
        AppRegister,
        AppUnregister,
        FileNothing
    };

    CCommandLineInfo() = default;
    virtual ~CCommandLineInfo() = default;

    /// One argument, in order; `param` without its switch characters when `isSwitch`.
    virtual void ParseParam(std::string_view param, bool isSwitch, bool isLast);

    bool m_bShowSplash = true;
    bool m_bRunEmbedded = false;
    bool m_bRunAutomated = false;
    EShellCommand m_nShellCommand = EShellCommand::FileNew;
    std::string m_strFileName;
    std::string m_strPrinterName;
    std::string m_strDriverName;
    std::string m_strPortName;

protected:
    void ParseParamFlag(std::string_view param);
    void ParseParamNotFlag(std::string_view param);
    void ParseLast(bool isLast);
};

/// Hands every argument after the program name to `info`: "-x" and "--x" as switch "x", a lone
/// "-" or "--" and everything else as plain arguments.
void ParseCommandLine(CCommandLineInfo& info, std::span<const std::string> arguments);
void ParseCommandLine(CCommandLineInfo& info, int argc, const char* const* argv);

/// The program's switches on top of the class library's.
class CApplicationCommandLineInfo : public CCommandLineInfo
{
public:
    /// Where "BuildCopy" and "WebCopy" write (one write, no line break); standard output by default.
    using OutputWriter = std::function<void(std::string_view text)>;

    CApplicationCommandLineInfo();

    void ParseParam(std::string_view param, bool isSwitch, bool isLast) override;

    void SetOutputWriter(OutputWriter writer) { m_Output = std::move(writer); }
    /// The folder "BuildInfo" reads "Batches" from (the current folder by default).
    void SetBuildFilesFolder(std::filesystem::path folder) { m_BuildFolder = std::move(folder); }

    bool m_bTraceMode = false;
    bool m_bConnect = false;
    bool m_bRegister = false;
    bool m_bEndAfterParsing = false;
    bool m_bNoMonitor = false;
    /// "Headless": no windows, even when a display is there.
    bool m_bHeadless = false;
    /// "Activate": activate the configuration loaded at start-up.
    bool m_bActivate = false;

private:
    void WriteBuildFiles();

    OutputWriter m_Output;
    std::filesystem::path m_BuildFolder = ".";
};

/// The build text of this program: "B%04u-%s" with the build number and release kind.
std::string GetBuildText();
/// 8 characters of "0-9A-Za-z" from 8 random bytes (getrandom; rand() when it fails).
std::string MakeRandomIdentifier();
/// The identifier for given bytes: byte b gives character b mod 62.
std::string RandomIdentifierFromBytes(const std::array<uint8_t, 8>& bytes);

/// Copies a build template line by line, "[BUILD]" and "[RANDOM]" replaced, CR LF after each
/// line. False when either file cannot be opened.
bool WriteBuildFile(const std::filesystem::path& templateFile, const std::filesystem::path& outputFile,
                    std::string_view buildWithDashes, std::string_view identifier);

/// True when the program must run without windows: "Headless" given, or no display (neither
/// DISPLAY nor WAYLAND_DISPLAY set).
bool ShouldRunHeadless(const CApplicationCommandLineInfo& info);
