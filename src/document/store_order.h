// The configuration root's part of a configuration file: which collections are written in which
// order, and how the files of older root versions are read. The document calls it between its
// header and its colour list. The same operation stores and loads; loading runs into a freshly
// constructed root (the caller swaps it in only when the whole file was read).
//
// A file is always written with root version 56. Collections whose classes this build does not
// have yet (GPIs, monitor walls and displays, timelines, storages, modules, timers,
// security tags, gadgets, signal ports, picture groups, system pictures, the boxing core) are
// written empty; a file that holds objects of such a class is refused with an error naming the
// class (CDocumentLoadError), never applied in part.
//
// Safe forms: the stored sizes of the key-picture pool and of the signal array are read but never
// used to allocate; owning collections take their objects through the archive's owned read, so
// a stream cannot hand one object to two owners.
#pragma once

#include <cstdint>
#include <string>

#include "core/archive.h"

class CMatrix;
class CMatrix_ViewInformation;
class CxArchive;

/// A refusal of the document's loader that names what it refused (a class this build cannot
/// load, a format it does not read). Its message is what the daily log and the report show.
class CDocumentLoadError : public CException
{
public:
    explicit CDocumentLoadError(std::string message) : CException(std::move(message)) {}
};

/// Root version written by this build.
inline constexpr uint8_t kConfigurationVersion = 56;

/// What the store order needs beside the root: the master view, which the root does not hold
/// yet (the document keeps it). May be null: then row 14 is written as an empty view and read
/// into a temporary one.
struct SConfigurationParts
{
    CMatrix_ViewInformation* masterView = nullptr;
};

/// Stores or loads the root's part of a configuration file (see the file comment). Raises the
/// archive's exceptions and CDocumentLoadError. Loading also runs the after-load fix-ups.
void SerializeConfiguration(CxArchive& ar, CMatrix& root, SConfigurationParts& parts);

/// The root's tie-line list holds exactly the signals of the signal array that are tie-lines.
void RebuildTieLineList(CMatrix& root);

/// The vBit repairs after loading (see FixSignalsAfterLoad). On unless the application's
/// "Fixup VBits" setting turns them off; process-wide.
void SetVBitsFixupEnabled(bool enabled);
bool IsVBitsFixupEnabled();

/// The vBit repairs after loading, for files whose vBits carry no number or channel (vBit
/// versions below 3) or numbers that disagree with their place: every signal's vBit assignment
/// i whose vBit is bound to no channel gets channel i of that signal; then vBit n (1 and up)
/// of the root's array takes the number n. Returns how many vBits were repaired. Nothing when
/// turned off.
int FixSignalsAfterLoad(CMatrix& root);

/// Files before version 20 listed their gadget containers among the gadgets: takes every
/// `ZxObsolete_Gadget_Container` out of the root's gadget list without deleting it (the list
/// only refers to its gadgets). Returns how many were taken out.
int DropObsoleteGadgetContainers(CMatrix& root);

/// Root versions below this one stored pseudo devices that serve both sides.
inline constexpr uint8_t kFirstSplitPseudoDeviceVersion = 27;

/// The repair of root versions below 27: a pseudo device that is neither a pure source nor a
/// pure target device and holds a source slot besides its own slot becomes two devices, one of
/// its main signal and source slots, one of its main signal and target slots, appended to the
/// list; the old device is deleted. Returns how many were split.
int SplitMixedPseudoDevices(CMatrix& root);

// --- rows of old document formats, read by the document around the root (loading only) --------

/// Document formats below 21: the signal families stored by the document (format 6 and later:
/// the family array; below 6 one default family " < Keine Zuordnung >" is made), then for
/// format 7 and later an old component array that is read and dropped.
void LoadLegacyFamilies(CxArchive& ar, CMatrix& root, uint8_t documentFormat);

/// Document formats below 18, in place of the root: the master view's source and target edges
/// and the layer array.
void LoadLegacyRootMembers(CxArchive& ar, CMatrix& root, SConfigurationParts& parts);

/// Document formats below 22, after the colour list: the signal array (below 21) and the
/// component lists the document stored (panels, monitor walls, GPIs, monitor displays, views),
/// with the refusals of obsolete contents ("B1738"). Formats below 12 are refused.
void LoadLegacyLists(CxArchive& ar, CMatrix& root, SConfigurationParts& parts, uint8_t documentFormat);
