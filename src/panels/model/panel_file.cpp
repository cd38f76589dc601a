// Panel files (".zqConsole"), the distribution of a panel to the partner servers (message kind
// 411) and the start of the companion software panel for a panel.
//
// Panel file: one archive holding a 16-bit 1 and a detached copy of the panel as one object. It
// is written in component mode with every object entered into the object table: the panel's own
// classes (panel, slots, keys, pages, page items, key pictures, commands, device parameters and
// gadgets) in full, everything else by RSN. Keys name the components they are attached to by
// reference records, so that they resolve only in the configuration they came from. An import
// reads only those classes, collects what it reads and registers it once the whole file was read;
// a damaged file leaves the configuration as it was.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "app/application.h"
#include "app/instance_control.h"
#include "comm/communication_service.h"
#include "core/cx_archive.h"
#include "core/trace.h"
#include "model/component_command.h"
#include "model/matrix.h"
#include "panels/model/group_box_item.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_classes.h"
#include "panels/model/panel_page.h"
#include "platform/file_util.h"
#include "platform/guid.h"
#include "platform/paths.h"
#include "platform/thread.h"

namespace panel_file_detail {

/// The 16-bit value in front of the panel.
constexpr uint16_t kPanelStreamMarker = 1;
/// The partner-server message kind of a distributed panel.
constexpr uint32_t kMessagePanel = 411;
/// A panel file larger than this is refused before it is read.
constexpr size_t kMaxPanelFileBytes = size_t{256} << 20;
constexpr int kBufferSize = 4096;

/// The classes a panel file holds in full (each with the classes derived from it); the ones of
/// subsystems not built yet are added once they exist.
void AddPanelFileClasses(CxArchive& ar)
{
    ar.AddOwnedClass(CPanel::GetThisClass());
    ar.AddOwnedClass(CPanel_Item::GetThisClass());
    ar.AddOwnedClass(CPanel_Button::GetThisClass());
    ar.AddOwnedClass(CPanel_Page::GetThisClass());
    ar.AddOwnedClass(CPanelPage_Item::GetThisClass());
    ar.AddOwnedClass(CPanelPageItem_GroupBox_Layout::GetThisClass());
    ar.AddOwnedClass(CPanelPageItem_GroupBox_LayoutUsage::GetThisClass());
    ar.AddOwnedClass(CMatrix_ComponentCommand::GetThisClass());
    for (EPanelNamedClass named : {EPanelNamedClass::ButtonBitmap, EPanelNamedClass::LcdButtonBitmap36x24,
                                   EPanelNamedClass::LcdButtonBitmap64x32, EPanelNamedClass::GadgetParameter,
                                   EPanelNamedClass::Gadget})
        ar.AddOwnedClass(PanelNamedClass(named));
}

/// Whether the companion software panel runs: its lock file is held. The lock is only tested,
/// never kept, and the file is not created when missing.
bool IsCompanionPanelRunning()
{
    const std::filesystem::path path = platform::RuntimeDir() / kCompanionLockName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool held = false;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
        ::flock(fd, LOCK_UN);
    else
        held = errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace panel_file_detail

std::unique_ptr<CPanel> CPanel::MakeDetachedCopy()
{
    auto copy = std::make_unique<CPanel>(GetCommissioner(), *this);
    copy->SetDetached(true);
    // The file is this panel's: it keeps its number (a copy would take the next free one).
    copy->m_nNumber.store(GetPanelNumber(), std::memory_order_release);
    return copy;
}

std::string CPanel::GetExportFileName() const
{
    char number[16];
    std::snprintf(number, sizeof number, "%04d", GetPanelNumber());
    return std::string("Panel ") + number + " (" + m_strName + ").zqConsole";
}

std::string CPanel::BuildPanelFile()
{
    std::unique_ptr<CPanel> copy = MakeDetachedCopy();
    CMemFile file;
    {
        CxArchive ar(&file, CArchive::store, panel_file_detail::kBufferSize);
        ar.SetComponentMode();
        ar.SetMapEveryObject();
        panel_file_detail::AddPanelFileClasses(ar);
        ar << panel_file_detail::kPanelStreamMarker;
        ar.WriteObject(copy.get());
        ar.Close();
    }
    return file.GetDataString();
}

std::error_code CPanel::ExportToFile(const std::filesystem::path& path)
{
    std::string bytes;
    try
    {
        bytes = BuildPanelFile();
    }
    catch (const CException& e)
    {
        TraceAlert("\v*** Panel export %s: %s\v", path.string().c_str(), e.what());
        return std::make_error_code(std::errc::io_error);
    }
    const std::error_code error = platform::WriteFileAtomic(path, bytes);
    if (error)
        TraceAlert("\v*** Panel export %s: %s\v", path.string().c_str(), error.message().c_str());
    return error;
}

namespace panel_file_detail {

/// Reads the 16-bit value and one panel into `root` (component mode with the object table for
/// the file form, the plain archive for the distribution message). Only the panel's own classes
/// are created; what was read is registered once the whole panel was read, a failure leaves
/// the configuration as it was.
CPanel* ReadPanelStream(std::string_view bytes, CMatrix& root, bool fileForm, std::string* error)
{
    CMemFile file(bytes);
    CxArchive ar(&file, CArchive::load, kBufferSize);
    if (fileForm)
    {
        ar.SetComponentMode();
        ar.SetMapEveryObject();
    }
    ar.SetCollectMode();
    ar.SetCommissioner(&root.GetCommissioner());
    AddPanelFileClasses(ar);
    ar.AddReadableClass(CPanel_Join::GetThisClass());
    ar.AddReadableClass(CMatrix_ComponentReference::GetThisClass());
    ar.RestrictToOwnedClasses();
    try
    {
        uint16_t marker = 0;
        ar >> marker;  // any value is accepted
        auto* panel = static_cast<CPanel*>(ar.ReadOwnedObject(CPanel::GetThisClass()));
        if (!panel)
            ar.ThrowArchive(CArchiveException::badClass, fileForm ? "the file holds no panel" : "the message holds no panel");
        ar.RegisterTree(panel);
        return panel;
    }
    catch (const CException& e)
    {
        TraceAlert("\v*** Panel %s: %s\v", fileForm ? "import" : "distribution message", e.what());
        if (error)
            *error = e.what();
    }
    return nullptr;
}

}  // namespace panel_file_detail

CPanel* CPanel::ImportFromBytes(std::string_view bytes, CMatrix& root, std::string* error)
{
    return panel_file_detail::ReadPanelStream(bytes, root, true, error);
}

CPanel* CPanel::ImportFromFile(const std::filesystem::path& path, CMatrix& root, std::string* error)
{
    std::string bytes;
    if (const std::error_code failure = platform::ReadFileBytes(path, bytes, panel_file_detail::kMaxPanelFileBytes))
    {
        TraceAlert("\v*** Panel import %s: %s\v", path.string().c_str(), failure.message().c_str());
        if (error)
            *error = failure.message();
        return nullptr;
    }
    return ImportFromBytes(bytes, root, error);
}

std::vector<uint8_t> CPanel::BuildDistributionMessage()
{
    std::unique_ptr<CPanel> copy = MakeDetachedCopy();
    CMemFile file;
    {
        CxArchive ar(&file, CArchive::store, panel_file_detail::kBufferSize);
        ar << panel_file_detail::kPanelStreamMarker;
        ar.WriteObject(copy.get());
        ar.Close();
    }
    return file.Detach();
}

CPanel* CPanel::ReadDistributionMessage(std::string_view bytes, CMatrix& root, std::string* error)
{
    if (bytes.size() > panel_file_detail::kMaxPanelFileBytes)
    {
        TraceAlert("\v*** Panel distribution message of %zu bytes refused\v", bytes.size());
        if (error)
            *error = "the message is too long";
        return nullptr;
    }
    return panel_file_detail::ReadPanelStream(bytes, root, false, error);
}

void CPanel::SendToPartners()
{
    std::vector<uint8_t> message;
    try
    {
        message = BuildDistributionMessage();
    }
    catch (const CException& e)
    {
        TraceAlert("\v*** Panel %s not sent to the partners: %s\v", Describe(this).c_str(), e.what());
        return;
    }
    auto data = std::make_unique<uint8_t[]>(message.size());
    std::copy(message.begin(), message.end(), data.get());
    CSerial_Admin::PostInterconnectDispatch(panel_file_detail::kMessagePanel, std::move(data), message.size());
}

bool CPanel::OpenSoftwarePanel(bool onlyIfAuto)
{
    if (onlyIfAuto && m_strAutoOpen.empty())
        return true;
    return StartSoftwarePanel();
}

const std::string& CPanel::GetSoftwarePanelKey()
{
    if (m_strKey.empty())
        m_strKey = platform::ToString(platform::NewGuid(), true);
    return m_strKey;
}

bool CPanel::StartSoftwarePanel()
{
    if (!panel_file_detail::IsCompanionPanelRunning())
        return false;
    const CApplication* app = GetApp();
    const std::string program = app ? app->GetProfileString(CApplication::kSettings, "tqzPanel Path", "") : "";
    if (program.empty())
        return false;
    SChildCommand command;
    command.program = program;
    command.arguments = {program,
                         "/parent=" + std::to_string(::getpid()),
                         "/id=" + std::to_string(GetPanelNumber()),
                         "/size=" + std::to_string(m_nWidth) + "," + std::to_string(m_nHeight),
                         "/key=" + GetSoftwarePanelKey()};
    std::error_code error;
    const pid_t pid = SpawnProcess(command, error);
    if (pid < 0)
        return false;
    // Reaped when it ends, so it leaves no zombie behind.
    std::thread([pid] {
        platform::RunThreadStartHook();
        WaitForProcess(pid);
    }).detach();
    return true;
}
