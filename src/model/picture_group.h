// CMatrix_PictureGroup: a named, ordered list of key pictures. Three kinds: the configuration's
// favourites (the first group of the root's picture groups, "favorites", own list 1), the
// all-pictures group (own list 0: it shows the root's whole picture pool and is not stored) and
// picture libraries (own list 0xEDED), which the user fills and saves to a file of their own,
// "<data root>/Resources/Pictures/<name>.tqzPics".
//
// A library holds pictures of no configuration (RSN 0); adding one to a configuration's group
// takes the configuration's equal picture from its pool.
//
// Stored form, schema 1 (after the component base and MapObjectIfLegacy):
//
//     byte 1; text name; pictures (count, then each object); uint32 own list (schema >= 1)
//
// Library file: uint16 1, then the group's stored form, written to "<name>.new" and renamed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "panels/button_bitmap.h"

class CMatrix;

class CMatrix_PictureGroup : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CMatrix_PictureGroup)

public:
    static constexpr uint8_t kSchema = 1;
    static constexpr uint16_t kLibraryFormat = 1;
    /// Own-list values: the whole pool, the favourites, a library.
    static constexpr uint32_t kAllPictures = 0;
    static constexpr uint32_t kFavorites = 1;
    static constexpr uint32_t kLibrary = 0xEDED;
    /// Largest library file read.
    static constexpr size_t kMaxLibraryBytes = 64u << 20;
    static constexpr const char* kFavoritesName = "favorites";
    static constexpr const char* kLibraryExtension = "tqzPics";

    CMatrix_PictureGroup();
    explicit CMatrix_PictureGroup(CCommissioner* commissioner);
    /// Lets go of every picture.
    ~CMatrix_PictureGroup() override;

    std::string GetTypeName() const override { return "PictureGroup"; }
    std::string GetDisplayName() const override { return m_Name; }
    void Serialize(CArchive& ar) override;
    /// The base's (with a configuration root), and the group counts as changed.
    void SetModified(CMatrix_Component* changed) override;

    const std::string& GetName() const { return m_Name; }
    void SetName(const std::string& name);
    uint32_t GetOwnList() const { return m_OwnList; }
    void SetOwnList(uint32_t ownList) { m_OwnList = ownList; }
    bool IsSaved() const { return m_bSaved; }

    /// Adds the configuration's picture equal to `picture` (the given one without a root)
    /// unless the group holds it; true when one was added.
    bool AddPicture(CAsset_ButtonBitmap* picture);
    /// The other group's pictures in its order replace this group's.
    void AssignFrom(const CMatrix_PictureGroup& other);
    void RemovePicture(CAsset_ButtonBitmap* picture);
    /// Moves the picture at `from` to `to`, shifting those between; nothing for an index past
    /// the end or equal indexes.
    void MovePicture(int from, int to);
    /// The group's pictures, or the root's whole pool for own list 0.
    std::vector<CAsset_ButtonBitmap*> GetPictureList() const;
    /// As GetPictureList, but slot by slot of the array (null for an empty slot): the indexes
    /// MovePicture and the picture grid count.
    std::vector<CAsset_ButtonBitmap*> GetPictureSlots() const;

    /// "<data root>/Resources/Pictures", made when missing.
    static std::filesystem::path GetLibraryFolder();
    /// "<data root>/Resources/Pictures/<name>.<extension>" (the folder made when missing);
    /// empty for a name that is not a plain file name.
    std::filesystem::path GetLibraryPath(const std::string& extension) const;
    /// Reads the library file `fileName` of the picture folder (empty: the group's own);
    /// false, the group unchanged, when it cannot be read; what was read before an error
    /// stays, the group is marked read incomplete from that file and takes the file's name
    /// (the name read may be cut or another library's). Every picture read has RSN 0.
    bool LoadLibrary(const std::string& fileName);
    /// Writes the group's library file through "<name>.new"; false, the previous file kept,
    /// on an error, and false without writing while the target is the file the group was read
    /// incomplete from (a partial read never replaces the whole file).
    bool SaveLibrary();
    /// The file name (in the picture folder) the last load stopped early in; empty after a
    /// complete load.
    const std::string& GetIncompleteFile() const { return m_IncompleteFile; }
    bool IsReadIncomplete() const { return !m_IncompleteFile.empty(); }
    /// Whether SaveLibrary would write over the file the group was read incomplete from.
    bool SavesOverIncompleteFile() const;

    /// The root's first picture group, made ("favorites", own list 1) when it has none; null
    /// without a root.
    static CMatrix_PictureGroup* GetFavorites(CMatrix* root);
    /// A new group of the whole pool, registered with the root's commissioner and not put
    /// among its groups (the caller deletes it).
    static CMatrix_PictureGroup* CreateAllPicturesGroup(CMatrix* root);

private:
    /// Whether `name` is a plain file name (no folder, no "..", nothing absolute).
    static bool IsPlainName(const std::string& name);

    std::string m_Name;
    CComponentPointerArray<CAsset_ButtonBitmap> m_Pictures{this, eeComponentPointer_Watch, true};
    bool m_bSaved = true;
    uint32_t m_OwnList = kLibrary;
    std::string m_IncompleteFile;
};
