// SignalEditModel: what the signal sheet's pages edit, without widgets. The sheet's pages show and
// change these values; the model turns a description into the names to create, checks them
// against the configuration, writes the values into a signal and runs the create loop.
//
// Per-layer index codes (sources and targets, one entry per layer number):
//   0..  a router port      -1 not assigned      -2 "D/C" (sources only)      -3 virtual, no slot
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/controls/lcd_picture_editor_model.h"

class CMatrix;
class CMatrix_Component;
class CMatrix_Document;
class CmLayer;
class CmSignal;
struct SNewSignals;

/// The index codes of the per-layer arrays.
namespace signal_index {
constexpr int32_t kNone = -1;
constexpr int32_t kDisconnect = -2;
constexpr int32_t kVirtual = -3;
/// A router port (0 <= n < INT_MAX).
inline bool IsPort(int32_t n) { return n >= 0 && n != INT32_MAX; }
inline bool IsPortOrDisconnect(int32_t n) { return IsPort(n) || n == kDisconnect; }
}  // namespace signal_index

/// The ten switching flags of the attributes page (defaults of a new signal).
struct SSignalAttributes
{
    bool noLoopback = true;
    bool blindSource = false;
    bool reconnectToBlind = false;
    bool switchOnlyViaBlind = false;
    bool talkBack = false;
    bool invertSource = false;
    bool invertTarget = false;
    bool orIfSourceFree = false;
    bool cardinalSource = false;
    bool fourWire = false;
};

/// Tags, cost, pool and the pool GPIs of one signal (the "Tags / Cost / Pool" page).
struct SSignalPoolValues
{
    /// Several signals edited at once: only the tags are loaded and stored.
    bool tagsOnly = false;
    std::vector<CMatrix_Component*> acceptedTags;
    /// Emitted tags per layer number.
    std::map<int32_t, std::vector<CMatrix_Component*>> emittedTags;
    int32_t cost = 1;
    bool neverInstrument = false;
    bool alwaysBypass = false;
    CMatrix_Component* pool = nullptr;
    CMatrix_Component* disableGpi = nullptr;
    CMatrix_Component* failGpi = nullptr;

    void LoadFrom(const CmSignal* signal);
    void StoreInto(CmSignal& signal) const;
    /// Checks or unchecks one tag of a list (each entry once).
    static void SetTag(std::vector<CMatrix_Component*>& tags, CMatrix_Component* tag, bool on);
};

/// The tally page: four masks (bit n = tally type n) and the user names of the 32 types.
struct SSignalTallyValues
{
    uint32_t enable = 0xFFFFFFFFu;   ///< "E"
    uint32_t right = 0xFFFFFFFFu;    ///< right arrow: passed on towards targets
    uint32_t left = 0xFFFFFFFFu;     ///< left arrow: fed back towards sources
    uint32_t statics = 0;            ///< "S"
    std::vector<std::string> typeNames;

    /// Toggles at "Through" by the click's offset from the cell's centre (pixels).
    void ClickThrough(int32_t type, int32_t offset);
};

/// The name pattern of the information page.
struct SSignalNames
{
    std::vector<std::string> names;
    /// One per name: the braced parts of the description filled for that name ("1;", "2;"...).
    std::vector<std::string> patternTexts;
    bool amountEditable = true;
};

/// Expands a description: an iterator pattern, or a plain name numbered `amount` times.
/// `single`: properties of an existing signal (at most one name).
SSignalNames GenerateSignalNames(const std::string& description, int32_t amount, bool single);

/// The information page's preview line: each name in double quotation marks with its blanks as
/// middle dots, the names separated by ", ". A name is added only while the line with it and
/// ", ..." still fits `available` as `width` measures it; the first that does not fit becomes
/// ", ..." and ends the line.
std::string PreviewSignalNames(const std::vector<std::string>& names, const std::function<int(const std::string&)>& width,
                               int available);

/// The picture editors of the two image pages.
enum ESignalPicture
{
    eeSignalPicture_36x24Outputs = 0,
    eeSignalPicture_36x24Inputs = 1,
    eeSignalPicture_64x32Outputs = 2,
    eeSignalPicture_64x32Inputs = 3,
};

class SignalEditModel
{
public:
    static constexpr int32_t kMinLabelRows = 16;

    SignalEditModel();

    /// Loads every page value from `signal` (null: a new signal) on the configuration `root`.
    void Load(CMatrix& root, CmSignal* signal);

    // --- information ------------------------------------------------------------------------
    std::string description;
    int32_t amount = 1;
    std::string comment;
    std::string location;
    CMatrix_Component* family = nullptr;
    /// Regenerates the names from description and amount.
    void UpdateNames();
    const SSignalNames& Names() const { return m_Names; }
    /// The first generated name ("" for none): the name stored in properties mode.
    std::string NameText() const { return m_Names.names.empty() ? std::string() : m_Names.names.front(); }

    // --- connections ------------------------------------------------------------------------
    std::vector<int32_t> sources;
    std::vector<int32_t> targets;
    std::vector<int32_t> links;
    /// 0 standard, 1 virtual, 2 tie-line.
    int32_t type = 0;
    /// What the Concealed box shows.
    bool concealed = false;
    CMatrix_Component* disableGpi = nullptr;
    CMatrix_Component* hardLockGpi = nullptr;
    /// The user picks a type: a tie-line clears Concealed.
    void SetType(int32_t t);
    /// The user checks or clears Concealed.
    void SetConcealed(bool on);
    /// The Concealed flag that OK stores: the signal's own flag unless the user changed the box.
    bool ConcealedToStore() const { return m_ConcealedChanged ? concealed : m_OwnConcealed; }
    bool HasInputs() const;
    bool HasOutputs() const;
    /// A click on "Input" (target) of a virtual path: toggles -3 there, clears every other layer.
    void ToggleVirtualTarget(int32_t layer);
    void ToggleVirtualSource(int32_t layer);
    /// Whether the port picker may open on the target of `layer` (no other layer has one).
    bool CanPickTarget(int32_t layer) const;
    /// Cycles the "Signal Path" link of `layer`; `poolName(layer)` is the pool-information name.
    void CycleLink(int32_t layer, const std::function<std::string(int32_t)>& poolName);

    // --- attributes, labels, tally, pool ----------------------------------------------------
    SSignalAttributes attributes;
    std::vector<std::string> labelTexts;
    std::vector<std::string> labelTypeNames;
    std::vector<int32_t> reflectFrom;
    std::vector<int32_t> overlayWith;
    std::vector<int32_t> match;
    SSignalTallyValues tally;
    SSignalPoolValues pool;

    // --- key pictures -----------------------------------------------------------------------
    CLcdPictureEditorModel& Picture(ESignalPicture which) { return m_Pictures[which]; }

    // --- sheet ------------------------------------------------------------------------------
    /// The conflict lines for the names against the configuration (empty: none).
    std::vector<std::string> CheckConflicts(CMatrix& root, const CmSignal* edited) const;
    /// Writes every value into `signal`; `name`/`numberText` null in properties mode, `index`
    /// the new signal's position in the create loop (-1 none).
    void ApplyToSignal(CMatrix& root, CmSignal& signal, const std::string* name, const std::string* numberText,
                       int32_t index);
    /// The key pictures of the editors into `signal`; a blank editor removes the stored one.
    /// `number` -1 leaves the editors' numbers, `text` non-empty replaces them.
    void StoreKeyPictures(CMatrix& root, CmSignal& signal, int32_t number, const std::string& text);
    /// Fills the label patterns for `count` new signals.
    void ExpandLabelPatterns(int32_t count);
    const std::vector<std::string>* GetPatternLabels(int32_t index) const;

    /// The wizard's names, texts and page-applying step for CMatrix_Document::NewSignals; the
    /// step places each new signal on the next port of its layers. The model and `root` must
    /// outlive the request.
    SNewSignals NewSignalsRequest(CMatrix& root);
    /// The wizard's Finish through CMatrix_Document::NewSignals. The first new signal, or null.
    CmSignal* CreateSignals(CMatrix_Document& document);
    /// OK of the properties sheet: every value into `signal` under the engine lock.
    void ApplyProperties(CMatrix_Document& document, CmSignal& signal);

    /// Piece n of `text` split at ";", else `number` as "%02d".
    static std::string GetNumberText(int32_t n, const std::string& text, int32_t number);
    /// Fills "{}" places of a label with the pieces of `pieces`; see the sheet's label rules.
    static void FillLabelPlaceholders(std::string& text, const std::string& pieces, const std::string& replacement);
    /// A label template with "& " filled with `name`, cut to `limit` code points (0: none).
    static std::string FillAmpersand(const std::string& text, const std::string& name, int32_t limit);
    /// Splits at `separator`: each one ends a piece; a non-empty rest is a further piece.
    static std::vector<std::string> SplitText(const std::string& text, char separator);

private:
    SSignalNames m_Names;
    bool m_Editing = false;
    bool m_OwnConcealed = false;
    bool m_ConcealedChanged = false;
    std::array<CLcdPictureEditorModel, 4> m_Pictures;
    std::vector<std::vector<std::string>> m_PatternLabels;
    bool m_PatternsExpanded = false;
};
