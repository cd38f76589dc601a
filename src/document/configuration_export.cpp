// "Konfiguration senden...": the open configuration as a ZIP archive of one deflated file.
//
// The configuration is written to a temporary file first (the same bytes a save writes, but
// neither the revision nor the modified flag move), packed under the name it travels by
// ("Studio.zez" inside "Studio.zip"), and the archive is written beside its final name and
// renamed into place, so a reader never sees half an archive. The temporary files go on every
// path.
//
// With a mail program (xdg-email on the search path) the archive is written into a temporary
// folder of its own and handed over as "xdg-email --subject <archive name> --attach <archive>",
// started without a shell; the folder goes once the program has returned or failed. Without
// one the archive stays in the folder the user chose.
#include <fcntl.h>
#include <sys/wait.h>
#include <minizip/zip.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/instance_control.h"
#include "core/trace.h"
#include "document/document_messages.h"
#include "document/matrix_document.h"
#include "platform/file_util.h"

namespace {

constexpr size_t kMaxTitleBytes = 260;
constexpr char kZipFailed[] = "Failed to create zip archive";
constexpr char kSendMailError[] = "Send Mail error";
constexpr char kMailProgram[] = "xdg-email";

/// Every ".zez" of `name` becomes ".zip"; a name without one gets ".zip" appended.
std::string ZipNameOf(std::string name)
{
    bool replaced = false;
    for (size_t at = name.find(".zez"); at != std::string::npos; at = name.find(".zez", at + 4))
    {
        name.replace(at, 4, ".zip");
        replaced = true;
    }
    return replaced ? name : name + ".zip";
}

/// Whether the name ends in ".zip" (without regard to case).
bool IsZipName(const std::string& name)
{
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".zip") == 0;
}

/// Removes the file when the scope ends, whatever happened.
class CScopedFile
{
public:
    explicit CScopedFile(std::filesystem::path path) : m_Path(std::move(path)) {}
    ~CScopedFile()
    {
        if (!m_Path.empty())
        {
            std::error_code ignored;
            std::filesystem::remove(m_Path, ignored);
        }
    }
    CScopedFile(const CScopedFile&) = delete;
    CScopedFile& operator=(const CScopedFile&) = delete;
    const std::filesystem::path& Path() const { return m_Path; }

private:
    std::filesystem::path m_Path;
};

/// A new empty file "afxXXXXXX" in the temporary folder; empty on failure.
std::filesystem::path MakeTemporaryFile()
{
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec)
        folder = "/tmp";
    std::string pattern = (folder / "afxXXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return {};
    ::close(fd);
    return pattern;
}

/// A new empty folder "morvantis-mail-XXXXXX" in the temporary folder; empty on failure.
std::filesystem::path MakeTemporaryFolder()
{
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec)
        folder = "/tmp";
    std::string pattern = (folder / "morvantis-mail-XXXXXX").string();
    return ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
}

/// Removes the folder and what it holds when the scope ends.
class CScopedFolder
{
public:
    explicit CScopedFolder(std::filesystem::path path) : m_Path(std::move(path)) {}
    ~CScopedFolder()
    {
        std::error_code ignored;
        if (!m_Path.empty())
            std::filesystem::remove_all(m_Path, ignored);
    }
    CScopedFolder(const CScopedFolder&) = delete;
    CScopedFolder& operator=(const CScopedFolder&) = delete;
    const std::filesystem::path& Path() const { return m_Path; }

private:
    std::filesystem::path m_Path;
};

void ShowSendMailError(const std::string& reason)
{
    TraceAlert("\v*** %s: %s\v", kSendMailError, reason.c_str());
    ShowDocumentMessage(std::string(kSendMailError) + ": " + reason, eeDocumentMessage_Error);
}

/// Packs `file` as the one entry `entryName` (deflated) into a new archive at `archive`.
bool WriteZip(const std::filesystem::path& archive, const std::filesystem::path& file, const std::string& entryName)
{
    std::string bytes;
    if (platform::ReadFileBytes(file, bytes, CMatrix_Document::kMaxConfigurationBytes))
        return false;
    zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    zip_fileinfo info{};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    const bool large = bytes.size() >= 0xFFFFFFFFu;
    bool ok = zipOpenNewFileInZip64(zip, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, large ? 1 : 0) == ZIP_OK;
    for (size_t done = 0; ok && done < bytes.size();)
    {
        const size_t chunk = std::min<size_t>(bytes.size() - done, 1u << 20);
        ok = zipWriteInFileInZip(zip, bytes.data() + done, static_cast<unsigned>(chunk)) == ZIP_OK;
        done += chunk;
    }
    if (ok)
        ok = zipCloseFileInZip(zip) == ZIP_OK;
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

/// A title is a file name of its own: one that names folders travels by its last part.
std::string SafeTitle(const std::string& title)
{
    std::string name = std::filesystem::path(title).filename().string();
    return name.empty() || name == "." || name == ".." ? std::string("Matrix1.zez") : name;
}

}  // namespace

std::string CMatrix_Document::GetAttachmentTitle(const std::string& templateExtension) const
{
    if (!m_PathName.empty())
        return m_PathName.filename().string().substr(0, kMaxTitleBytes);
    std::string title = m_Title.empty() ? "Matrix1" : m_Title;
    if (title.find('.') == std::string::npos && title.size() + templateExtension.size() <= kMaxTitleBytes)
        title += templateExtension;
    return title.substr(0, kMaxTitleBytes);
}

std::string CMatrix_Document::GetArchiveName() const { return ZipNameOf(SafeTitle(GetAttachmentTitle())); }

std::filesystem::path CMatrix_Document::OnSendConfiguration(const std::filesystem::path& target)
{
    const std::string title = SafeTitle(GetAttachmentTitle());
    std::error_code ec;
    const bool namesArchive = IsZipName(target.filename().string()) && !std::filesystem::is_directory(target, ec);
    const std::filesystem::path archive = namesArchive ? target : target / ZipNameOf(title);

    const CScopedFile saved(MakeTemporaryFile());
    if (saved.Path().empty())
    {
        ReportFailure(FormatDocumentText("Failed to send the configuration - no temporary file (%s)", std::strerror(errno)));
        return {};
    }
    const bool modified = m_bModified.load();
    const bool written = SaveToFile(saved.Path());  // reports its own failure
    m_bModified.store(modified);
    if (!written)
        return {};

    if (archive.has_parent_path())
        std::filesystem::create_directories(archive.parent_path(), ec);
    const CScopedFile partial(archive.string() + ".new");
    if (ec || !WriteZip(partial.Path(), saved.Path(), title))
    {
        TraceAlert("\v*** %s: %s (%s)\v", kZipFailed, archive.c_str(), ec ? ec.message().c_str() : "zip");
        ShowDocumentMessage(std::string(kSendMailError) + ": " + kZipFailed, eeDocumentMessage_Error);
        return {};
    }
    std::filesystem::rename(partial.Path(), archive, ec);
    if (ec)
    {
        TraceAlert("\v*** %s: %s (%s)\v", kZipFailed, archive.c_str(), ec.message().c_str());
        ShowDocumentMessage(std::string(kSendMailError) + ": " + kZipFailed, eeDocumentMessage_Error);
        return {};
    }
    TracePlain("Configuration sent as %s\n", archive.c_str());
    return archive;
}

std::filesystem::path CMatrix_Document::FindMailProgram()
{
    return FindProgramOnPath(kMailProgram);
}

bool CMatrix_Document::SendConfigurationByMail(const std::filesystem::path& mailer)
{
    const CScopedFolder folder(MakeTemporaryFolder());
    if (folder.Path().empty())
    {
        ShowSendMailError(FormatDocumentText("no temporary folder (%s)", std::strerror(errno)));
        return false;
    }
    const std::filesystem::path archive = OnSendConfiguration(folder.Path());
    if (archive.empty())
        return false;  // reported by the archive's writer
    SChildCommand command;
    command.program = mailer.string();
    command.arguments = {mailer.string(), "--subject", archive.filename().string(), "--attach", archive.string()};
    std::error_code error;
    const pid_t child = SpawnProcess(command, error);
    if (child < 0)
    {
        ShowSendMailError(mailer.string() + ": " + error.message());
        return false;
    }
    const std::optional<int> status = WaitForProcess(child);
    if (!status)
    {
        ShowSendMailError(mailer.string() + ": " + std::strerror(errno));
        return false;
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    {
        ShowSendMailError(mailer.filename().string() + " ended with " + DescribeWaitStatus(*status));
        return false;
    }
    TracePlain("Configuration handed to %s as %s\n", mailer.c_str(), archive.filename().c_str());
    return true;
}
