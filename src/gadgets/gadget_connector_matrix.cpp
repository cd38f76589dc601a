// The gadget connector's router layers: Ember+ matrices named by "Layer-%02d/Oid".
#include <algorithm>
#include <cstdio>

#include "core/trace.h"
#include "core/utility.h"
#include "engine/engine_hooks.h"
#include "engine/ticket_connect.h"
#include "gadgets/gadget_connector.h"

namespace gadget_connector_matrix_detail {

// Empty pieces are dropped, so "/A//M" gives {"A", "M"} and an empty text gives no pieces. At the
// end of the text start becomes size + 1, which ends the loop.
std::vector<std::string> SplitPieces(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string LayerOidName(int layer)
{
    char name[32];
    std::snprintf(name, sizeof name, "Layer-%02d/Oid", layer);
    return name;
}

}  // namespace gadget_connector_matrix_detail

// The copy is made under the lock; its shared pointers keep the entries alive for the caller when
// RebuildLayerList swaps the list meanwhile.
CSerial_XSwitch_GadgetConnector::LayerList CSerial_XSwitch_GadgetConnector::GetLayerList() const
{
    std::lock_guard hold(m_LayerLock);
    return *m_Layers;
}

// Reads the entries from layer 0 up to the first missing one, so an entry's index equals its layer
// number, which SetCrosspoint relies on. The list is built before the lock is taken and only the
// pointer is swapped under it. The new entries hold no matrix gadget: takes are refused until the
// next matrix message with connections binds them again.
void CSerial_XSwitch_GadgetConnector::RebuildLayerList()
{
    using namespace gadget_connector_matrix_detail;
    auto layers = std::make_shared<LayerList>();
    std::string text;
    for (int n = 0; n < kLayerCount && GetSettingText(LayerOidName(n), text); ++n) {
        auto entry = std::make_shared<GadgetMatrixLayer>();
        entry->layer = n;
        entry->path = SplitPieces(text, '/');
        layers->push_back(std::move(entry));
    }
    std::lock_guard hold(m_LayerLock);
    m_Layers = std::move(layers);
}

// A description alone updates the gadget but binds no layer. Only a message with connections, even
// an empty list, binds the first entry whose pieces equal the gadget's names below top; then its
// connections are reported.
void CSerial_XSwitch_GadgetConnector::ApplyGlowMatrix(const SGlowElement& matrix, CGadget* top, CGadget* gadget,
                                                      const LayerList&)
{
    if (!gadget)
        return;
    gadget->SetSourceKind(2);
    gadget->SetConnectorOnline(this, true);
    if (matrix.matrix && matrix.matrix->description)
        gadget->SetDescription(*matrix.matrix->description);
    if (!matrix.connections) {
        // The flag belongs to the connector, not to one matrix: once connections of any matrix
        // have arrived, no further ones are requested here.
        if (!m_bMatrixConnectionsSeen.load())
            RequestMatrixConnections(gadget);
        return;
    }
    gadget->MarkDirectoryReceived();
    m_bMatrixConnectionsSeen.store(true);
    std::vector<std::string> names;
    if (GadgetNames(gadget, top, names)) {
        // Matched against the whole list, bound or not: an unbound layer's reports find no
        // configuration layer in the base.
        for (const std::shared_ptr<GadgetMatrixLayer>& entry : GetLayerList()) {
            if (entry->path != names)
                continue;
            entry->matrix.store(gadget);
            ReportConnections(matrix, entry->layer);
            break;
        }
    }
    RecordMatrixPath(gadget);
}

// Needs matrix.connections to be set. A connection without an operation counts as absolute; other
// operations are skipped because they state a change, not the target's whole source list.
void CSerial_XSwitch_GadgetConnector::ReportConnections(const SGlowElement& matrix, int32_t layer)
{
    const std::string time = FormatCurrentTimeOfDay();
    const std::string name = GetDisplayName();
    for (const SGlowConnection& connection : *matrix.connections) {
        if (connection.operation.value_or(eeGlowOperation_Absolute) != eeGlowOperation_Absolute)
            continue;
        // Missing and empty sources both mean a disconnected target, reported as the park source.
        if (!connection.sources || connection.sources->empty()) {
            TraceReport("\v~CB%s <<< %s - X-Switch: T:%04d, S: D/C, M:%02d - Ember+\v", time.c_str(),
                        name.c_str(), connection.target, layer);
            ReportCrosspoint(connection.target, kParkSource, layer, 0, nullptr, false);
            continue;
        }
        // A target with several sources gives one report per source: target 5 with {3, 7} gives
        // 5/3 and then 5/7.
        for (int32_t source : *connection.sources) {
            TraceReport("\v~CB%s <<< %s - X-Switch: T:%04d, S:%04d, M:%02d - Ember+\v", time.c_str(),
                        name.c_str(), connection.target, source, layer);
            ReportCrosspoint(connection.target, source, layer, 0, nullptr, false);
        }
    }
}

void CSerial_XSwitch_GadgetConnector::RequestMatrixConnections(CGadget* gadget)
{
    std::vector<int32_t> numbers;
    if (!GadgetNumbers(gadget, numbers) || numbers.empty())
        return;
    SGlowElement matrix = SGlowElement::QualifiedMatrix(std::move(numbers));
    matrix.AddChild(SGlowElement::Command(eeGlowCommand_GetDirectory));
    SendEmberPlusRoot(std::move(matrix));
}

void CSerial_XSwitch_GadgetConnector::RecordMatrixPath(CGadget* gadget)
{
    using namespace gadget_connector_matrix_detail;
    std::vector<std::string> names;
    if (!GadgetNames(gadget, m_pAttachedRoot.load(), names))
        return;
    std::string path;
    for (const std::string& name : names)
        path += "/" + name;
    std::string text;
    GetSettingText("MatrixPathes", text);
    std::vector<std::string> pieces = SplitPieces(text, ';');
    if (std::find(pieces.begin(), pieces.end(), path) == pieces.end())
        pieces.push_back(path);
    // The pieces are joined without empty ones, so a stored text such as "/A/M;" differs from the
    // result and is rewritten once.
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i)
        joined += (i ? ";" : "") + pieces[i];
    // Every settings write syncs the file, and providers send matrices on every change: write
    // only what changed.
    if (joined != text)
        SetSettingText("MatrixPathes", joined);
}

// True means the request was handed to the sender, not that the provider switched. The crosspoint
// itself is reported when the provider sends its connections.
bool CSerial_XSwitch_GadgetConnector::SetCrosspoint(int target, int source, int layer)
{
    if (!GetLayer(layer) || layer < 0)
        return false;
    const LayerList layers = GetLayerList();
    if (static_cast<size_t>(layer) >= layers.size())
        return false;
    CGadget* matrixGadget = layers[static_cast<size_t>(layer)]->matrix.load();
    if (!matrixGadget)
        return false;
    // The matrix gadget's path is read from the tree: only while the configuration stays open.
    CConfigurationHold hold(GetConfiguration());
    // A hold that fails refuses the take only if the engine has an acquire hook; without the hook
    // the take goes on unheld.
    if (!hold.IsHeld() && GetEngineHooks().acquireConfiguration)
        return false;
    std::vector<int32_t> numbers;
    if (!GadgetNumbers(matrixGadget, numbers) || numbers.empty())
        return false;
    SGlowElement matrix = SGlowElement::QualifiedMatrix(std::move(numbers));
    SGlowConnection connection;
    connection.target = target;
    connection.operation = eeGlowOperation_Absolute;
    // A negative source leaves the sources unset: an absolute connection without sources clears
    // the target.
    if (source >= 0)
        connection.sources = std::vector<int32_t>{source};
    matrix.connections.emplace().push_back(std::move(connection));
    SendEmberPlusRoot(std::move(matrix));
    return true;
}
