// The layer bindings of a router connection as its settings dialog edits them, without widgets:
// one record per binding of a driver layer to a configuration layer (the main binding and up to
// 31 aliases per driver layer), loaded from and saved to the connection's attribute store under
// the names the router drivers read (drivers/routers/layer_binding_codec.h), the list rows, and
// the rules of Modify, Add Alias and Auto Assign. Beside them the values of the layer
// assignment dialog and of the layer option pages, which read and write a binding's own
// attribute set (stored below "Layer-%02d/" of its driver layer).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/attributes.h"

class CMatrix;
class CmLayer;
class CPersistConnectionAttributes;
struct SSerialProtocolInfo;

/// The gadget connector's connection-wide list of the matrix paths it found, and the option
/// below a driver layer's prefix that names its matrix's path (what the driver reads).
inline constexpr const char* kGadgetMatrixPaths = "MatrixPathes";
inline constexpr std::string_view kGadgetLayerPath = "Oid";

/// Capability bits of a binding: which directions the attached device may be given.
inline constexpr int32_t kXSwitchMayBeRouter = 0x1;
inline constexpr int32_t kXSwitchMayBeControlSystem = 0x2;
/// The direction of a binding whose attached device is a control system (anything else: a router).
inline constexpr int32_t kXSwitchDirectionControlSystem = 1;
/// Aliases per driver layer (1 .. 31; 0 is the main binding).
inline constexpr int32_t kXSwitchMaxAlias = 31;

/// One binding of a driver layer to a configuration layer.
struct SLayer_XSwitch
{
    CmLayer* pLayer = nullptr;  ///< the bound layer; null: none
    int32_t driverLayer = 0;    ///< from 0
    int32_t alias = 0;          ///< 0: the main binding; 1 .. 31: further bindings
    int32_t direction = 0;      ///< kXSwitchDirectionControlSystem or a router
    int32_t capabilities = 0;   ///< kXSwitchMayBe* bits
    int32_t targetOffset = 0;
    int32_t sourceOffset = 0;
    int32_t targetMinimum = 0;
    int32_t sourceMinimum = 0;
    int32_t targetMaximum = 0;
    int32_t sourceMaximum = 0;
    /// The driver layer's further settings, named without the layer's prefix.
    CAttributes attributes;
    std::string identifier;
    std::string path;  ///< Ember+ path (gadget connectors)

    bool IsMain() const { return alias == 0; }
};

using XSwitchBinding = std::shared_ptr<SLayer_XSwitch>;

/// One row of the binding list.
struct SXSwitchBindingRow
{
    std::string text;   ///< "04.00", "04.01 C", "04.00 [S+10/T-2]", ...
    std::string usage;  ///< "Video (64 x 32)"; empty without a layer
    SLayer_XSwitch* binding = nullptr;
};

/// What the layer assignment dialog gives back for a binding.
struct SXSwitchAssignment
{
    CmLayer* layer = nullptr;
    int32_t sourceOffset = 0;
    int32_t targetOffset = 0;
    int32_t sourceMinimum = 0;
    int32_t sourceMaximum = 0;
    int32_t targetMinimum = 0;
    int32_t targetMaximum = 0;
    int32_t direction = 0;

    /// The binding's layer, six numbers and direction.
    static SXSwitchAssignment Of(const SLayer_XSwitch& binding);
};

class CXSwitchBindings
{
public:
    /// Builds the bindings of every driver layer of the protocol (its maximum count) from the
    /// store; bound layers are looked up in `matrix` (none without one).
    void Load(const CPersistConnectionAttributes& store, const SSerialProtocolInfo& protocol, CMatrix* matrix);
    /// Writes every binding into the store (its further settings, association, "Local" and the
    /// six numbers; zeros and unbound associations are cleared).
    void Save(CPersistConnectionAttributes& store) const;

    /// The gadget connector's bindings: one driver layer per matrix path the driver found
    /// (kGadgetMatrixPaths of the connection key, ";" between paths), in path order while below
    /// the protocol's maximum count; a path of fewer than two elements gives no binding. The
    /// identifier is the next-to-last element. Otherwise as Load (aliases only with a matrix).
    void LoadGadgetConnector(const CPersistConnectionAttributes& store, const SSerialProtocolInfo& protocol,
                             CMatrix* matrix);
    /// Save, and each main binding's identifier and path as "Layer-%02d/Identifier" and
    /// ".../Oid".
    void SaveGadgetConnector(CPersistConnectionAttributes& store) const;

    const std::vector<XSwitchBinding>& Bindings() const { return m_Bindings; }
    /// The rows, sorted by their text.
    std::vector<SXSwitchBindingRow> Rows() const;
    /// The gadget connector's rows, in binding order (wide above 99 bindings).
    std::vector<SXSwitchBindingRow> GadgetConnectorRows() const;
    /// Column 0 of a binding's row; `wide` with 100 bindings or more.
    static std::string RowText(const SLayer_XSwitch& binding, bool wide);
    /// Column 1: "name (sources x targets)", empty without a layer.
    static std::string UsageText(const SLayer_XSwitch& binding);

    /// A new unbound alias of the selected main binding, with the lowest free alias number;
    /// null (nothing added) for no selection, an alias, or when all 31 are taken.
    SLayer_XSwitch* AddAlias(const SLayer_XSwitch* selected);
    /// Binds the configuration's layer i to binding i (load order) where the binding is an
    /// unbound main binding and the layer is not virtual. Returns how many were bound.
    int AutoAssign(const CMatrix& matrix);
    /// The assignment dialog's result: the layer; with one, the six numbers and the direction,
    /// without one all seven 0.
    static void TakeAssignment(SLayer_XSwitch& binding, const SXSwitchAssignment& result);

private:
    std::vector<XSwitchBinding> m_Bindings;
};

// --- the layer assignment dialog's layer list ---------------------------------------------------

struct SXSwitchLayerChoice
{
    std::string text;          ///< " < No assignment >" or "003 - Video (64 x 32)"
    CmLayer* layer = nullptr;  ///< null for the first entry
};

/// " < No assignment >", then one entry per layer of the configuration, in layer order.
std::vector<SXSwitchLayerChoice> XSwitchLayerChoices(const CMatrix* matrix);
/// The entry of `layer` (0, the first, for none or a layer not listed).
int XSwitchLayerChoiceIndex(const std::vector<SXSwitchLayerChoice>& choices, const CmLayer* layer);

/// A whole number typed into an edit, within lo .. hi. Nullopt, with the message the dialog
/// shows, for anything else.
std::optional<int64_t> TakeIntegerText(std::string_view text, int64_t lo, int64_t hi, std::string* message);

// --- the layer option pages' values ----------------------------------------------------------

/// The simulated router's page: "Delay" (ms, 0 .. 10000; 0 removes it), "Store" (default 1).
struct SXSwitchDummyOptions
{
    static constexpr int64_t kMaxDelayMs = 10000;
    uint32_t delay = 0;
    int32_t store = 1;

    static SXSwitchDummyOptions Read(const SLayer_XSwitch& binding);
    void Write(SLayer_XSwitch& binding) const;
};

/// The network router's page: "Identifier" (address 0 .. 15, default the driver layer index),
/// "Type" (0 video, 1 audio).
struct SXSwitchNetworkOptions
{
    static constexpr int64_t kMaxIdentifier = 15;
    uint32_t identifier = 0;
    int32_t type = 0;

    static SXSwitchNetworkOptions Read(const SLayer_XSwitch& binding);
    void Write(SLayer_XSwitch& binding) const;
};

/// The SW-P-02 page: "Disable Spontaneous Connection Notifications" (0 or 1).
struct SXSwitchSwp02Options
{
    int32_t disable = 0;

    static SXSwitchSwp02Options Read(const SLayer_XSwitch& binding);
    void Write(SLayer_XSwitch& binding) const;
};
