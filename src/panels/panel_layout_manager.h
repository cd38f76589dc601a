// Layout files of other makers' hardware panels: every file of "<data root>/Firmware/Panel
// Layouts" whose name holds ".layout.yaml" after its first character, one or more YAML documents
// each. Every document becomes a layout definition (grid, key size, a text picture of the
// layout, the mapping between the panel's button and lamp numbers and layout positions, and its
// displays) registered under "manufacturer\rname\rvariant".
//
// The registry lives for the whole process: registrations are only added (ids 1, 2, ...), never
// removed; a rescan replaces their definitions. Readers hold shared references, so a definition
// stays valid and unchanged while it is used. The panel link looks up (and adds) the layout key
// of a panel it serves; the editor lists every registration that has a definition.
//
// Rescans run as one work item at a time on a worker thread ("LayoutScan"), never on the
// communication core's "Timer" thread, which only asks for them: 100 ms after it starts and
// 1000 ms after the last change of the folder.
//
// Refused, with a trace line, like malformed YAML (the rest of the file is skipped, definitions
// made before it stay): numbers below 0 or above the number limit, lists longer than 65536
// entries (aliases can repeat a list), map texts of more than 1 MiB. Files over 1 MiB and files
// that cannot be read are refused, the reason posted to the user interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CPanel_LayoutManager
{
public:
    /// Largest layout file read.
    static constexpr uintmax_t kMaxFileBytes = 1u << 20;
    /// Default of the largest button or lamp number ("Settings\Panel Layout Number Limit").
    static constexpr int32_t kDefaultNumberLimit = 4096;
    /// Longest list walked in one document (positions, displays, map lines).
    static constexpr size_t kMaxListEntries = 65536;
    /// What a layout file name must hold (after its first character).
    static constexpr std::string_view kFileMarker = ".layout.yaml";

    struct Display
    {
        int32_t number = 0;
        std::string content;
        /// 1 "SelectedTarget", 2 "SelectedSource", 3 "ConnectedSource" (any case), else 0.
        int32_t contentKind = 0;
        friend bool operator==(const Display&, const Display&) = default;
    };

    struct LayoutDefinition
    {
        std::pair<int32_t, int32_t> grid{0, 0};     ///< columns, rows
        std::pair<int32_t, int32_t> keySize{0, 0};  ///< x from "size"; y is not read
        std::vector<std::string> map;               ///< the text picture, a line per entry
        std::vector<int32_t> positionOfButton;      ///< by button number; -1 without a position
        std::vector<int32_t> lampAtPosition;        ///< by layout position; -1 without a lamp
        int32_t highestNumber = 0;                  ///< largest button or lamp number read
        std::vector<std::shared_ptr<const Display>> displays;

        /// Equal fields, displays compared by content.
        bool operator==(const LayoutDefinition& other) const;
    };

    class LayoutRegistration
    {
    public:
        LayoutRegistration(int32_t id, std::string key) : m_Id(id), m_Key(std::move(key)) {}

        int32_t GetId() const { return m_Id; }
        const std::string& GetKey() const { return m_Key; }
        /// Replaces the definition (under the registry's lock).
        void SetDefinition(std::shared_ptr<const LayoutDefinition> definition);
        /// The definition now registered; empty until a file gave one.
        std::shared_ptr<const LayoutDefinition> GetDefinition() const;

    private:
        const int32_t m_Id;
        const std::string m_Key;
        std::shared_ptr<const LayoutDefinition> m_Definition;  // guarded by the registry lock
    };

    using RegistrationRef = std::shared_ptr<LayoutRegistration>;

    struct SOptions
    {
        /// The layouts folder; empty: nothing is read.
        std::filesystem::path folder;
        /// Largest button or lamp number accepted.
        int32_t numberLimit = kDefaultNumberLimit;
    };

    /// Where and how rescans read (start-up sets it).
    static void SetOptions(const SOptions& options);
    static SOptions GetOptions();

    /// Reads the folder and every layout file in it, now, on the calling thread.
    static void Rescan();
    /// The registration of `key` (compared case-sensitively), made with the next id and no
    /// definition when there is none ("Added Registration" traced).
    static RegistrationRef FindOrAddRegistration(const std::string& key);
    /// A copy of the list of registrations in creation order.
    static std::vector<RegistrationRef> GetRegistrations();
    /// "manufacturer\rname\rvariant".
    static std::string MakeKey(std::string_view manufacturer, std::string_view name, std::string_view variant);

    /// Asks for a rescan on the worker thread (started on first need) and returns at once; a
    /// request while a rescan runs makes one more rescan after it.
    static void RequestRescan();
    /// Waits for a running rescan and ends the worker (shut-down); later requests start it again.
    static void StopScanWorker();
    /// Rescans the worker has finished since the process started.
    static uint64_t GetCompletedScans();
    /// Waits until the worker has finished at least `count` rescans; false on time-out.
    static bool WaitForCompletedScans(uint64_t count, std::chrono::milliseconds timeout);

    /// Forgets every registration and restarts the ids (tests only; no rescan may run).
    static void ResetForTesting();
};
