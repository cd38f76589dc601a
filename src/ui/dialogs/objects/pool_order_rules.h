// The order list of the pool order page ("Pooling"), without Qt: which row shows what for one
// pool information (the source-side pools above "Signal", the target-side pools below it with
// the separator before the first lettered entry), and which list position a row stands for when
// a pool is inserted or removed there.
#pragma once

#include <string>
#include <vector>

class CMatrix_PoolInformation;

struct SPoolOrderRow
{
    enum EKind
    {
        Blank,
        Signal,
        SourceTo,  ///< "Source to [Signal]"
        ToTarget,  ///< "[Signal] to Target"
        Separator,
        Pool
    };
    EKind kind = Blank;
    std::string text;
    bool sourceSide = false;  ///< Pool rows: the list the entry belongs to
    int index = -1;           ///< Pool rows: the entry's index in its list
};

struct SPoolOrderLayout
{
    std::vector<SPoolOrderRow> rows;
    int signalRow = -1;
    int separatorRow = -1;
    bool longLayout = false;  ///< more than 3 target-side or 2 source-side pools: no blank rows
    /// Per target-side entry: the lettered flag the separator gives it (before it false, from it
    /// on true); the page writes these back.
    std::vector<bool> lettered;
};

/// The rows for `information` (null: the template of an empty order).
SPoolOrderLayout PoolOrderLayout(const CMatrix_PoolInformation* information);

/// Where "<" inserts for the selected row: the list, the index and the lettered flag.
struct SPoolInsert
{
    bool sourceSide = false;
    int index = 0;
    bool lettered = false;
};
SPoolInsert PoolInsertPosition(int row, const SPoolOrderLayout& layout);

/// Which entry ">" removes for the selected row; false for the separator, "Signal" and rows that
/// hold no entry.
bool PoolRemovePosition(int row, const SPoolOrderLayout& layout, bool& sourceSide, int& index);

/// A pool information name may be used: not empty and no other pool information has it
/// (ignoring case).
bool IsPoolInformationNameFree(const std::string& name, const std::vector<const CMatrix_PoolInformation*>& all,
                               const CMatrix_PoolInformation* renamed);
