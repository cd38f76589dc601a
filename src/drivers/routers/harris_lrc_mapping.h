// The Harris LRC mapping file: stable numbers for the names a Harris router uses. Channels are
// driver layers, destinations target numbers and sources source numbers of their layer; the
// numbering lives in "Harris-LRC.ini" (or "Harris-LRC-<identifier>.ini") in the "Mapping"
// folder of the data root, shared by every driver item that names the same file:
//
//     [Internal]              [Targets]                    [Sources]
//     Version=1               00.0000 = "MON 1"            00.0000 = disconnect
//     [Layers]                00.0001 = "MON 2"            00.0001 = "CAM 1"
//     00="V"                  (one blank line per layer)   (one blank line per layer)
//
// Names are learned from the router's answers: a name keeps the first channel it was learned
// under, new numbers are one above the highest of their array (gaps are never filled), source
// number 0 of each layer is the disconnected state. Changes are saved 2 s after the last one
// of a burst, by the tick of any driver that shares the file; a failed save keeps its changes
// and is tried again; the last release saves what is pending.
//
// One recursive lock (Lock()) guards every open file: the open-file list, the maps, arrays,
// stamps and dirty bits and the file I/O. Drivers take their item lock before it, never after.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CSerial_XSwitch_Harris_LRC_MappingFile : public std::enable_shared_from_this<CSerial_XSwitch_Harris_LRC_MappingFile>
{
public:
    /// Bounds of what the file and the router may create.
    static constexpr int kMaxLayers = 255;
    static constexpr int kMaxSignals = 65535;
    static constexpr std::size_t kMaxNameBytes = 1024;
    /// A burst of changes is saved this long after its last change.
    static constexpr uint64_t kSaveDelayMs = 2000;
    /// Dirty bits.
    static constexpr uint32_t kLayersChanged = 1;
    static constexpr uint32_t kTargetsChanged = 2;
    static constexpr uint32_t kSourcesChanged = 4;

    class Layer;

    /// One name in one role (a name that is destination and source is two signals).
    class Signal
    {
    public:
        explicit Signal(std::string name) : m_Name(std::move(name)) {}
        const std::string& GetName() const { return m_Name; }
        std::shared_ptr<Layer> GetTargetLayer() const { return m_TargetLayer.lock(); }
        std::shared_ptr<Layer> GetSourceLayer() const { return m_SourceLayer.lock(); }
        int32_t GetTargetNumber() const { return m_TargetNumber; }
        int32_t GetSourceNumber() const { return m_SourceNumber; }

    private:
        friend class Layer;
        std::string m_Name;
        std::weak_ptr<Layer> m_TargetLayer;
        int32_t m_TargetNumber = -1;
        std::weak_ptr<Layer> m_SourceLayer;
        int32_t m_SourceNumber = -1;
    };
    using SignalPtr = std::shared_ptr<Signal>;

    /// One channel of the router: one driver layer.
    class Layer : public std::enable_shared_from_this<Layer>
    {
    public:
        Layer(int32_t number, std::string name) : m_Number(number), m_Name(std::move(name)) {}
        int32_t GetNumber() const { return m_Number; }
        const std::string& GetName() const { return m_Name; }

        /// Places the signal at the end of the targets (when it has no target layer yet); its
        /// target number, -1 when the array is full.
        int32_t AddTarget(const SignalPtr& signal);
        /// Places the signal at n when it has no target layer yet.
        void SetTargetAt(const SignalPtr& signal, int32_t n);
        /// The same for sources; n = 0 becomes 1 (0 is the disconnected state).
        int32_t AddSource(const SignalPtr& signal);
        void SetSourceAt(const SignalPtr& signal, int32_t n);
        SignalPtr GetTargetAt(int32_t n) const;
        SignalPtr GetSourceAt(int32_t n) const;
        const std::vector<SignalPtr>& GetTargets() const { return m_Targets; }
        const std::vector<SignalPtr>& GetSources() const { return m_Sources; }

    private:
        int32_t m_Number;
        std::string m_Name;
        std::vector<SignalPtr> m_Sources;  // slot 0 stays empty
        std::vector<SignalPtr> m_Targets;
    };
    using LayerPtr = std::shared_ptr<Layer>;

    /// The lock of every mapping file (recursive).
    static std::recursive_mutex& Lock();
    /// The file of the path (compared without case) with one more acquisition, or a new one
    /// loaded from disk.
    static std::shared_ptr<CSerial_XSwitch_Harris_LRC_MappingFile> Open(const std::filesystem::path& path);
    /// The path for a "Mapping Identifier" (empty: the plain file) in the folder; nullopt for an
    /// identifier that would leave the folder (a separator, "..", a control character).
    static std::optional<std::filesystem::path> PathFor(const std::filesystem::path& folder, std::string_view identifier);
    /// Files open now (for tests and the status).
    static std::size_t OpenCount();

    explicit CSerial_XSwitch_Harris_LRC_MappingFile(std::filesystem::path path);
    ~CSerial_XSwitch_Harris_LRC_MappingFile();

    void Acquire();
    /// One acquisition less; the last one saves pending changes and leaves the open-file list.
    void Release();

    LayerPtr GetLayerByNumber(int32_t number) const;
    /// The channel's layer, created with the next number; null for a name refused or past the bound.
    LayerPtr GetOrCreateLayer(const std::string& name);
    LayerPtr CreateLayer(int32_t number, const std::string& name);
    SignalPtr FindTarget(const std::string& name) const;
    SignalPtr FindSource(const std::string& name) const;
    /// The destination's number (learned on the channel when new); -1 when refused.
    int32_t GetOrCreateTarget(const std::string& name, const std::string& channel);
    int32_t GetOrCreateSource(const std::string& name, const std::string& channel);
    void LoadTarget(int32_t layer, int32_t number, const std::string& name);
    void LoadSource(int32_t layer, int32_t number, const std::string& name);
    void MarkDirty(uint32_t bits);
    /// The save check of every tick of every user.
    void OnTick(uint32_t elapsedMs);
    void Load();
    /// Writes the dirty sections now; false (bits kept) when a write failed.
    bool Save();

    const std::filesystem::path& GetPath() const { return m_Path; }
    uint32_t GetDirtyBits() const;
    int32_t GetAcquireCount() const;
    std::size_t GetLayerArraySize() const;

private:
    int32_t GetOrCreateSignal(const std::string& name, const std::string& channel, bool source);
    void LoadSignal(int32_t layer, int32_t number, const std::string& name, bool source);
    /// Why a learned name is refused (nullptr: accepted).
    static const char* RefuseName(const std::string& name);
    std::vector<std::string> BuildSignalSection(bool sources);

    std::unordered_map<std::string, LayerPtr> m_LayersByName;
    std::unordered_map<std::string, SignalPtr> m_TargetsByName;
    std::unordered_map<std::string, SignalPtr> m_SourcesByName;
    std::vector<LayerPtr> m_LayersByNumber;
    int32_t m_AcquireCount = 1;
    std::filesystem::path m_Path;
    std::atomic<uint64_t> m_ChangeStamp{0};  // precise time of the last change, 0 unset
    uint32_t m_DirtyBits = 0;
    bool m_NeverSave = false;  // a damaged file that could not be kept aside stays untouched
};

/// One driver item's hold on a mapping file: opens (or acquires) it, releases it when destroyed.
class CSerial_XSwitch_Harris_LRC_Mapping
{
public:
    using File = CSerial_XSwitch_Harris_LRC_MappingFile;
    explicit CSerial_XSwitch_Harris_LRC_Mapping(const std::filesystem::path& path) : m_File(File::Open(path)) {}
    ~CSerial_XSwitch_Harris_LRC_Mapping() { m_File->Release(); }
    CSerial_XSwitch_Harris_LRC_Mapping(const CSerial_XSwitch_Harris_LRC_Mapping&) = delete;
    CSerial_XSwitch_Harris_LRC_Mapping& operator=(const CSerial_XSwitch_Harris_LRC_Mapping&) = delete;

    File& GetFile() const { return *m_File; }
    File::LayerPtr GetLayerByNumber(int32_t number) const;
    File::LayerPtr GetOrCreateLayer(const std::string& name);
    File::SignalPtr FindTarget(const std::string& name) const;
    File::SignalPtr FindSource(const std::string& name) const;
    int32_t GetOrCreateTarget(const std::string& name, const std::string& channel);
    int32_t GetOrCreateSource(const std::string& name, const std::string& channel);
    void OnTick(uint32_t elapsedMs) { m_File->OnTick(elapsedMs); }

private:
    std::shared_ptr<File> m_File;
};
