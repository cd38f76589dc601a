// The configuration file (".zez"): the document's header, the configuration root
// (SerializeConfiguration), then the configuration's colour list. Written as document format 35.
//
//     offset size  field
//     0      1     document format (35)
//     1      2     component format number (275)
//     3      4     header row height (signed, default 96)
//     7      4     header column width (signed, default 96)
//     11     4     revision
//     15     4     writer version, low 32 bits (its low 16 bits: the writer's build)
//     19     4     writer version, high 32 bits
//     23     1     labels only in configuration
//     24     1     storage groups only in configuration
//     25     ...   configuration root (begins with its own version bytes)
//     ...    ...   colour list: count, then each colour as 32-bit ARGB
//
// Loading follows the gates of older formats: formats 17 and 18, and formats 9 to 21 with a
// non-empty list of obsolete objects, are refused with string 171 ("B1738"). Formats below 12,
// whose legacy members this build does not read, are refused with a CDocumentLoadError.
#pragma once

#include <cstdint>
#include <vector>

#include "core/cx_archive.h"
#include "document/store_order.h"

class CCommissioner;
class CFile;
class CMatrix;

/// What the archive asks of the document while one file is read or written: the component
/// format, a commissioner of the root (its own by default; state files of run-time objects use
/// the timeline commissioner), and the crosspoint nodes of that root. It is also the object that
/// files of old component formats enter into the archive's object table.
class CDocumentArchiveContext final : public CObject, public IArchiveDocument
{
public:
    explicit CDocumentArchiveContext(CMatrix& root, CCommissioner* commissioner = nullptr);

    uint32_t GetComponentFormat() const override { return m_ComponentFormat; }
    void SetComponentFormat(uint32_t format) { m_ComponentFormat = format; }
    CCommissioner* GetCommissioner() override { return m_pCommissioner; }
    bool GetNodeSignals(const CMatrix_Component* component, RSN& source, RSN& target) override;
    CMatrix_Component* FindOrCreateNode(RSN target, RSN source) override;

private:
    CMatrix& m_Root;
    CCommissioner* m_pCommissioner;
    uint32_t m_ComponentFormat = kCurrentComponentFormat;
};

/// Document format written by this build.
inline constexpr uint8_t kDocumentFormat = 35;

/// The header values of a configuration file, and what the reader derived from them.
struct SDocumentHeader
{
    static constexpr int32_t kDefaultHeaderSize = 96;
    static constexpr int32_t kMaxHeaderSize = 256;

    /// Format read (kDocumentFormat when written).
    uint8_t documentFormat = kDocumentFormat;
    /// Component format number; 0 for files below format 13.
    uint32_t componentFormat = 275;
    int32_t headerRowHeight = kDefaultHeaderSize;
    int32_t headerColumnWidth = kDefaultHeaderSize;
    uint32_t revision = 1;
    /// The writing program's product version (low part: patch << 16 | build).
    uint32_t writerVersionLow = 0;
    uint32_t writerVersionHigh = 0;
    /// True when the file carried a writer version (format 31 and later).
    bool hasWriterVersion = false;
    bool labelsOnlyInConfiguration = false;
    bool storageGroupsOnlyInConfiguration = false;

    /// The writer's build number: low 16 bits of the low part.
    uint16_t GetWriterBuild() const { return static_cast<uint16_t>(writerVersionLow & 0xFFFF); }
};

/// Writes a whole configuration file into `file`: `header` with format 35, component format 275
/// and its writer version, the root, the colour list. Raises the archive's and the file's
/// exceptions. Storing leaves the root unchanged. Traces "Configuration Stored: mm:ss.mmm".
void StoreDocument(CFile& file, const SDocumentHeader& header, CMatrix& root, SConfigurationParts& parts,
                   const std::vector<uint32_t>& colors);

/// Reads a whole configuration file from `file` into `header`, a freshly constructed `root`,
/// `parts` and `colors`; header sizes are clamped to 256. Raises the archive's exceptions and
/// CDocumentLoadError; after a failure the caller discards `root`. Traces "Configuration Loaded:
/// mm:ss.mmm" on success.
void LoadDocument(CFile& file, SDocumentHeader& header, CMatrix& root, SConfigurationParts& parts,
                  std::vector<uint32_t>& colors);
