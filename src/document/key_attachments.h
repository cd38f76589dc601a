// Two small state kinds whose values carry their own time stamps, so that the newer value wins
// when the state file and the configuration file disagree:
//
//   - the key attachments ("ButtonOverride" file, traced "PanelAttachments"): which component a
//     Mimic key mirrors now (operators re-point such keys at run time);
//   - the stored labels ("Labels" file): every signal's label texts with their time stamps.
//
// ButtonOverride, version 1: per panel key of the root's changed list (newest first): key RSN,
// uint64 modification time, uint16 record version 1, int32 key function, attached RSN (null for
// none); then a null RSN. Every key is written; only Mimic keys are restored, and only when
// the stored time is newer than the key's.
//
// Labels, version 1: per signal of the signal array: its RSN, then per label it has (index
// order) uint16 index, uint64 time, text; uint16 0xFFFF ends the signal; a null RSN ends the
// file. A label takes a stored text only when the stored time is newer than its own.
#pragma once

#include <cstdint>

class CMatrix;
class CStateFileStore;

inline constexpr uint16_t kPanelAttachmentsVersion = 1;
inline constexpr uint16_t kLabelsVersion = 1;

bool SavePanelAttachments(CMatrix& root, const CStateFileStore& store);
/// Returns the number of keys re-attached.
int LoadPanelAttachments(CMatrix& root, const CStateFileStore& store);
bool SaveLabels(CMatrix& root, const CStateFileStore& store);
/// Returns the number of labels that took a stored text. Label indices outside 0..31 are read,
/// traced and skipped.
int LoadLabels(CMatrix& root, const CStateFileStore& store);
