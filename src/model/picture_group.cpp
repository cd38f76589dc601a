/*
 * Keeps an ordered list of key pictures that is either stored with a configuration, exchanged with
 * a file in the picture folder, or replaced by a live view of the root's whole pool. The own-list
 * value decides whether the readers use m_Pictures or that pool. Under a root, added pictures pass
 * through the pool first, while pictures read from a library file are left with a null RSN.
 * Serialize produces the group's part of a library file, so LoadLibrary and SaveLibrary only wrap
 * it with a format number and file handling. A load that stops early is remembered in
 * m_IncompleteFile, which SaveLibrary consults before it writes.
 */
#include "model/picture_group.h"

#include <mutex>

#include "core/cx_archive.h"
#include "core/read_write_lock.h"
#include "core/trace.h"
#include "model/matrix.h"
#include "platform/file_util.h"
#include "platform/paths.h"

MV_IMPLEMENT_SERIAL(CMatrix_PictureGroup, CMatrix_Component, 1)

CMatrix_PictureGroup::CMatrix_PictureGroup() = default;

CMatrix_PictureGroup::CMatrix_PictureGroup(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

CMatrix_PictureGroup::~CMatrix_PictureGroup() { m_Pictures.RemoveAll(); }

void CMatrix_PictureGroup::SetName(const std::string& name)
{
    m_Name = name;
    m_bSaved = false;
}

void CMatrix_PictureGroup::SetModified(CMatrix_Component* changed)
{
    // A group outside a configuration has no root to notify, so only its own flag changes.
    if (GetMatrix())
        CMatrix_Component::SetModified(changed);
    m_bSaved = false;
}

// --- stored form ---------------------------------------------------------------------------------

void CMatrix_PictureGroup::Serialize(CArchive& ar)
{
    CMatrix_Component::Serialize(ar);
    if (auto* xar = dynamic_cast<CxArchive*>(&ar))
        xar->MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kSchema << m_Name;
        m_Pictures.Serialize(ar);
        ar << m_OwnList;
    }
    else
    {
        uint8_t schema = 0;
        ar >> schema;
        // Tested before anything else is read, because the layout behind a higher schema number is
        // unknown here. Schemas 0 and 1 pass; 2 is refused.
        if (schema > kSchema)
            RefuseNewerFormat(ar, "PictureGroup", schema, kSchema);
        ar >> m_Name;
        m_Pictures.Serialize(ar);
        // Schema 0 data ends after the pictures. The own list then keeps the value it had, which
        // is kLibrary in a newly constructed group.
        if (schema >= 1)
            ar >> m_OwnList;
    }
    // Reached after storing and loading alike; an exception on the way leaves the flag as it was.
    m_bSaved = true;
}

// --- the list ------------------------------------------------------------------------------------

bool CMatrix_PictureGroup::AddPicture(CAsset_ButtonBitmap* picture)
{
    if (!picture)
        return false;
    CAsset_ButtonBitmap* shown = picture;
    if (CMatrix* root = GetMatrix())
    {
        // The configuration's equal picture, taken into its pool when it has none.
        CComponentReference<CMatrix_Component> holder;
        // The result may be another object than the one passed in, so everything below must use
        // shown. The holder belongs to this block and therefore outlives the AddUnique call.
        shown = root->InternButtonBitmapRef(holder, picture, false, false);
        if (shown && shown->GetRsn().IsNull())
            if (CCommissioner* commissioner = GetCommissioner())
                commissioner->Commission(shown);
        const bool added = shown && m_Pictures.AddUnique(shown);
        SetModified(this);
        return added;
    }
    const bool added = m_Pictures.AddUnique(shown);
    SetModified(this);
    return added;
}

// Decides by RSN what to delete: a null RSN marks a picture that belongs to no configuration.
// Those are collected first, since the list can no longer reach them once it is emptied.
void CMatrix_PictureGroup::AssignFrom(const CMatrix_PictureGroup& other)
{
    // Pictures of no configuration (a library's) go with the list; a configuration's pictures
    // stay for the keys that show them.
    std::vector<CAsset_ButtonBitmap*> own;
    for (int i = 0; i < m_Pictures.GetSize(); ++i)
        if (CAsset_ButtonBitmap* picture = m_Pictures.GetAt(i); picture && picture->GetRsn().IsNull())
            own.push_back(picture);
    m_Pictures.RemoveAll();
    // Pictures shared with the other group must survive. With A and B here and B and C there, all
    // without RSN, A is deleted, B is kept, and the list becomes B, C.
    for (CAsset_ButtonBitmap* picture : own)
        if (other.m_Pictures.IndexOf(picture) < 0)
            delete picture;
    // Empty slots are not copied, so indexes can differ from the other group's: P, null, Q arrives
    // as P, Q.
    for (int i = 0; i < other.m_Pictures.GetSize(); ++i)
        if (CAsset_ButtonBitmap* picture = other.m_Pictures.GetAt(i))
            m_Pictures.Add(picture);
    m_bSaved = false;
}

void CMatrix_PictureGroup::RemovePicture(CAsset_ButtonBitmap* picture)
{
    m_Pictures.RemoveComponent(picture);
    m_bSaved = false;
}

void CMatrix_PictureGroup::MovePicture(int from, int to)
{
    const int size = m_Pictures.GetSize();
    if (from < 0 || to < 0 || from >= size || to >= size || from == to)
        return;
    // The loops overwrite the slot at from first, so the moving picture is held here until it is
    // put back.
    CComponentReference<CAsset_ButtonBitmap> moving(m_Pictures.GetAt(from));
    // Each step copies the neighbour on the far side, so nothing is lost. Moving 0 to 2 in A, B,
    // C, D gives B, C, C, D and then B, C, A, D; moving 3 to 1 gives A, B, B, C and then A, D, B,
    // C.
    if (from < to)
        for (int i = from; i < to; ++i)
            m_Pictures.SetAt(i, m_Pictures.GetAt(i + 1));
    else
        for (int i = from; i > to; --i)
            m_Pictures.SetAt(i, m_Pictures.GetAt(i - 1));
    m_Pictures.SetAt(to, moving.Get());
    m_bSaved = false;
}

std::vector<CAsset_ButtonBitmap*> CMatrix_PictureGroup::GetPictureList() const
{
    std::vector<CAsset_ButtonBitmap*> list;
    // An all-pictures group ignores m_Pictures, and without a root its list is empty.
    if (m_OwnList == kAllPictures)
    {
        if (CMatrix* root = GetMatrix())
        {
            auto& pool = root->GetButtonBitmaps();
            for (int i = 0; i < pool.GetSize(); ++i)
                if (CAsset_ButtonBitmap* picture = pool.GetAt(i))
                    list.push_back(picture);
        }
        return list;
    }
    for (int i = 0; i < m_Pictures.GetSize(); ++i)
        if (CAsset_ButtonBitmap* picture = m_Pictures.GetAt(i))
            list.push_back(picture);
    return list;
}

// Keeps null entries so that a position in the result equals the array index. For P, null, Q this
// returns three entries where GetPictureList returns two.
std::vector<CAsset_ButtonBitmap*> CMatrix_PictureGroup::GetPictureSlots() const
{
    std::vector<CAsset_ButtonBitmap*> slots;
    if (m_OwnList == kAllPictures)
    {
        if (CMatrix* root = GetMatrix())
        {
            auto& pool = root->GetButtonBitmaps();
            for (int i = 0; i < pool.GetSize(); ++i)
                slots.push_back(pool.GetAt(i));
        }
        return slots;
    }
    for (int i = 0; i < m_Pictures.GetSize(); ++i)
        slots.push_back(m_Pictures.GetAt(i));
    return slots;
}

// --- library files -------------------------------------------------------------------------------

namespace picture_group_detail {

std::filesystem::path PictureFolder()
{
    std::filesystem::path folder = platform::DataRoot() / "Resources" / "Pictures";
    platform::EnsureFolder(folder);
    return folder;
}

}  // namespace picture_group_detail

std::filesystem::path CMatrix_PictureGroup::GetLibraryFolder() { return picture_group_detail::PictureFolder(); }

bool CMatrix_PictureGroup::IsPlainName(const std::string& name) { return platform::IsSafeChildName(name); }

std::filesystem::path CMatrix_PictureGroup::GetLibraryPath(const std::string& extension) const
{
    const std::string file = m_Name + "." + extension;
    // The bare name is tested as well, because the extension can disguise it: ".." would become
    // "...tqzPics".
    if (!IsPlainName(m_Name) || !IsPlainName(file))
    {
        TraceAlert("\v*** Picture library: the name \"%s\" is not a file name of the picture folder\v",
                   m_Name.c_str());
        return {};
    }
    return picture_group_detail::PictureFolder() / file;
}

bool CMatrix_PictureGroup::SaveLibrary()
{
    CxLockGuard rsnMap(&g_RsnMapLock, CxLockGuard::eLockRead);  // the pictures' numbers stay put
    const std::filesystem::path target = GetLibraryPath(kLibraryExtension);
    if (target.empty())
        return false;
    if (SavesOverIncompleteFile())
    {
        TraceAlert("\v*** Picture library \"%s\" not saved: it was read incomplete from that file\v", m_Name.c_str());
        return false;
    }
    std::filesystem::path fresh = target;
    // Only the last extension is replaced, so "a.b.tqzPics" is written as "a.b.new" in the same
    // folder.
    fresh.replace_extension(".new");
    TracePlain("\vSave: Picture library\v");
    // The whole library is built in memory, so an exception while serializing leaves the disk
    // untouched.
    CMemFile memory;
    try
    {
        CxArchive ar(&memory, CArchive::store | CArchive::bNoFlushOnDelete);
        ar << kLibraryFormat;
        Serialize(ar);
        // The archive does not flush when destroyed, so this call must complete the memory file
        // before its bytes are used. Inside the try, its errors are reported too.
        ar.Close();
    }
    catch (const CException& error)
    {
        TraceAlert("\v*** Picture library \"%s\" not saved: %s\v", m_Name.c_str(), error.GetErrorMessage().c_str());
        return false;
    }
    std::error_code ec = platform::WriteFileAtomic(fresh, memory.GetDataString(), 0644);
    // The target is replaced only after the new file was written without error.
    if (!ec)
        ec = platform::ReplaceFileWith(fresh, target);
    if (ec)
    {
        TraceAlert("\v*** Picture library \"%s\" not saved: %s\v", m_Name.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

bool CMatrix_PictureGroup::LoadLibrary(const std::string& fileName)
{
    std::filesystem::path path;
    if (fileName.empty())
        path = GetLibraryPath(kLibraryExtension);
    else if (IsPlainName(fileName))
        path = picture_group_detail::PictureFolder() / fileName;
    else
        TraceAlert("\v*** Picture library: \"%s\" is not a file of the picture folder\v", fileName.c_str());
    // Also catches a refused fileName, which leaves path empty.
    if (path.empty())
        return false;
    std::string bytes;
    // The file is read whole, up to 64 MiB, before any member changes, so a failure here leaves
    // the group as it was.
    if (const std::error_code ec = platform::ReadFileBytes(path, bytes, kMaxLibraryBytes))
    {
        TracePlain("\vPicture library %s not read: %s\v", path.string().c_str(), ec.message().c_str());
        return false;
    }
    bool complete = true;
    try
    {
        CMemFile memory{std::string_view(bytes)};
        CxArchive ar(&memory, CArchive::load | CArchive::bNoFlushOnDelete);
        uint16_t format = 0;
        ar >> format;
        if (format > kLibraryFormat)
            RefuseNewerFormat(ar, "Picture library", format, kLibraryFormat);
        Serialize(ar);
    }
    catch (const CException& error)
    {
        TraceAlert("\v*** Picture library %s damaged: %s\v", path.string().c_str(), error.GetErrorMessage().c_str());
        complete = false;
    }
    // A complete load clears the mark of an earlier partial one.
    m_IncompleteFile = complete ? std::string() : path.filename().string();
    if (!complete)
        m_Name = path.stem().string();  // listed by its file; the name read may be another library's
    // Library pictures take their serial numbers only when a configuration adopts them.
    for (int i = 0; i < m_Pictures.GetSize(); ++i)
        if (CAsset_ButtonBitmap* picture = m_Pictures.GetAt(i))
            picture->SetRsn(RSN());
    // Unlike the false returns above, false here comes with changed contents: whatever was read
    // before the error.
    return complete;
}

bool CMatrix_PictureGroup::SavesOverIncompleteFile() const
{
    // A group read partially from "a.tqzPics" is blocked while its name is "a"; renamed to "b" it
    // has another target and may be saved.
    return !m_IncompleteFile.empty() && IsPlainName(m_Name) && m_Name + "." + kLibraryExtension == m_IncompleteFile;
}

// --- the root's groups ---------------------------------------------------------------------------

CMatrix_PictureGroup* CMatrix_PictureGroup::GetFavorites(CMatrix* root)
{
    if (!root)
        return nullptr;
    auto& groups = root->GetPictureGroups();
    // The favourites are found by position alone, so they are created only while the root has no
    // groups, which guarantees them slot 0.
    if (groups.GetSize() == 0)
    {
        auto* favorites = new CMatrix_PictureGroup(&root->GetCommissioner());
        favorites->m_OwnList = kFavorites;
        favorites->m_Name = kFavoritesName;
        groups.Add(favorites);
    }
    // Null when slot 0 holds no object of this class.
    return dynamic_cast<CMatrix_PictureGroup*>(groups.GetAt(0));
}

CMatrix_PictureGroup* CMatrix_PictureGroup::CreateAllPicturesGroup(CMatrix* root)
{
    if (!root)
        return nullptr;
    auto* group = new CMatrix_PictureGroup(&root->GetCommissioner());
    // A new group starts as kLibrary; without this value the readers would return its empty
    // m_Pictures instead of the pool.
    group->m_OwnList = kAllPictures;
    return group;
}
