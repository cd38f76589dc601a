// What the "Tags" page of the settings sheet shows of the configuration's tag groups, and which
// of its buttons work; no Qt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CMatrix;
class CMatrix_PoolTagGroup;
class CMatrix_PoolTagGroupEntry;

/// The groups as the page lists them: the configuration's list in reverse order.
std::vector<CMatrix_PoolTagGroup*> TagGroupRows(CMatrix& root);

/// The tags of a group as the page lists them: by name (natural order), empty slots left out.
std::vector<CMatrix_PoolTagGroupEntry*> TagRows(const CMatrix_PoolTagGroup* group);

/// The second column of a tag's row: "%02d" of its tag number, "-1" for no bit.
std::string TagNumberText(uint64_t tagBit);

struct STagGroupsButtons
{
    bool removeGroup = false;
    bool addTag = false;
    bool removeTag = false;
};

/// "Remove Tag Group" with a group; "Add Tag" with a group while a tag bit is free; "Remove Tag"
/// with a tag of a group.
STagGroupsButtons TagGroupsButtons(bool groupSelected, bool tagSelected, uint64_t freeTagBit);
