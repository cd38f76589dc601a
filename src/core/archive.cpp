/*
 * Turns graphs of objects into a byte stream and back, over memory or a disk file, using
 * registered class names to decide what to create. Writing gives each class and object a number
 * when it is first met and sends just the number afterwards; reading fills its table in the same
 * order, so both sides must number alike. The object readers go through ReadClass to a table
 * lookup or to CreateAndLoad, which runs the object's Serialize. A per-thread record beside the
 * table notes who owns the loaded objects and decides what a failed load has to free.
 */
#include "core/archive.h"
#include "core/archive_reference.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#include "platform/text_encoding.h"

// ---------------------------------------------------------------------------------------------
// Errors

namespace
{

std::string WithFile(const char* text, const std::string& fileName)
{
    std::string message = text;
    if (!fileName.empty())
        message += " (\"" + fileName + "\")";
    return message;
}

const char* FileCauseText(CFileException::Cause cause)
{
    switch (cause)
    {
    case CFileException::none: return "no error";
    case CFileException::genericException: return "file error";
    case CFileException::fileNotFound: return "file not found";
    case CFileException::badPath: return "bad path";
    case CFileException::tooManyOpenFiles: return "too many open files";
    case CFileException::accessDenied: return "access denied";
    case CFileException::invalidFile: return "invalid file";
    case CFileException::removeCurrentDir: return "cannot remove the current folder";
    case CFileException::directoryFull: return "folder full";
    case CFileException::badSeek: return "bad seek";
    case CFileException::hardIO: return "input/output error";
    case CFileException::sharingViolation: return "sharing violation";
    case CFileException::lockViolation: return "lock violation";
    case CFileException::diskFull: return "disk full";
    case CFileException::endOfFile: return "unexpected end of file";
    }
    return "file error";
}

}  // namespace

// The base message is built before the last initializer moves fileName away. With badClass, the
// detail "class X cannot be read" and the file a.dat it reads: unexpected object in file: class X
// cannot be read ("a.dat").
CArchiveException::CArchiveException(Cause cause, std::string fileName, std::string_view detail)
    : CException(WithFile((std::string(CauseText(cause)) + (detail.empty() ? "" : ": ") + std::string(detail)).c_str(),
                          fileName)),
      m_cause(cause),
      m_strFileName(std::move(fileName))
{
}

const char* CArchiveException::CauseText(Cause cause)
{
    switch (cause)
    {
    case none: return "no error";
    case genericException: return "archive error";
    case readOnly: return "tried to write into an archive opened for loading";
    case endOfFile: return "unexpected end of file";
    case writeOnly: return "tried to read from an archive opened for storing";
    case badIndex: return "invalid file format";
    case badClass: return "unexpected object in file";
    case badSchema: return "unexpected object version in file";
    }
    // Reached by a value outside the enumeration; a new cause needs its own case above.
    return "archive error";
}

// An osError of 0 means the system gave no reason, so strerror's text is left out instead of
// adding a misleading "success".
CFileException::CFileException(Cause cause, int osError, std::string fileName)
    : CException(WithFile(FileCauseText(cause), fileName) +
                 (osError ? std::string(": ") + std::strerror(osError) : std::string())),
      m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName))
{
}

// Several system errors share one cause, so the exact reason survives in m_lOsError and the
// message text. Errors not listed become genericException.
CFileException::Cause CFileException::CauseFromErrno(int error)
{
    switch (error)
    {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return accessDenied;
    case EBADF: return invalidFile;
    case EBUSY: return sharingViolation;
    case ESPIPE:
    case EINVAL: return badSeek;
    case EIO: return hardIO;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return diskFull;
    default: return genericException;
    }
}

// ---------------------------------------------------------------------------------------------
// Registry of run-time classes

namespace
{

// byName holds classes ready for use, pendingAliases old names still waiting for their class.
// ResolveAlias moves a name from the second map to the first, and a name is kept out of both at
// once. The lock covers all five members.
struct ClassRegistry
{
    std::mutex lock;
    std::map<std::string, const CRuntimeClass*, std::less<>> byName;
    // Old names whose current class may not be registered yet: old name -> (current, schema).
    std::map<std::string, std::pair<std::string, uint32_t>, std::less<>> pendingAliases;
    std::deque<std::string> aliasNames;   // stable storage of the old names
    // byName keeps pointers to these elements and they point into aliasNames. Appending to a deque
    // leaves existing elements where they are; a vector would move them and break both.
    std::deque<CRuntimeClass> aliasClasses;
};

// Built on the first call, because registrars in other source files may run during static
// initialisation before this file's own statics exist.
ClassRegistry& Registry()
{
    static ClassRegistry registry;
    return registry;
}

// Turns a pending old name into a class once its current class is known. Lock held.
const CRuntimeClass* ResolveAlias(ClassRegistry& registry, std::string_view oldName)
{
    auto pending = registry.pendingAliases.find(oldName);
    if (pending == registry.pendingAliases.end())
        return nullptr;
    auto current = registry.byName.find(pending->second.first);
    if (current == registry.byName.end())
        return nullptr;
    // The alias creates objects through the current class's function and names that class as its
    // base, so IsDerivedFrom accepts an old name wherever the current class is wanted. Its schema
    // is the one given to RegisterAlias, not the target's.
    const CRuntimeClass* target = current->second;
    const std::string& name = registry.aliasNames.emplace_back(pending->first);
    const CRuntimeClass& alias = registry.aliasClasses.emplace_back(
        CRuntimeClass{name.c_str(), pending->second.second, target->m_pfnCreateObject, target, true});
    // Erased only after its name and schema have been copied, since pending refers into the map
    // being changed.
    registry.pendingAliases.erase(pending);
    registry.byName.emplace(name, &alias);
    return &alias;
}

}  // namespace

// Yields null for a class without a create function; CreateAndLoad turns that into an exception.
CObject* CRuntimeClass::CreateObject() const
{
    return m_pfnCreateObject ? m_pfnCreateObject() : nullptr;
}

// Walks from this class itself up the base chain, so a class counts as derived from itself.
// Classes are compared by address, not by name.
bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const
{
    for (const CRuntimeClass* cls = this; cls; cls = cls->m_pBaseClass)
        if (cls == base)
            return true;
    return false;
}

// Writes the schema, a 16-bit length and the name without a terminator, the order Load expects.
// "CObject" goes out as its schema, 7 and seven characters.
void CRuntimeClass::Store(CArchive& ar) const
{
    const size_t length = std::strlen(m_lpszClassName);
    ar << GetStoredSchema() << static_cast<uint16_t>(length);
    ar.Write(m_lpszClassName, length);
}

// Null means either an unusable length or a name the registry doesn't know. In the first case
// nameRead is left untouched and the name's bytes stay unread, so the stream can't be read on from
// there.
const CRuntimeClass* CRuntimeClass::Load(CArchive& ar, uint32_t* storedSchema, std::string* nameRead)
{
    uint16_t schema = 0;
    uint16_t length = 0;
    ar >> schema >> length;
    if (storedSchema)
        *storedSchema = schema;
    if (length == 0 || length > CArchive::nMaxClassNameLength)
        return nullptr;
    // Holds no terminating zero, so the name is passed on with its length. The length check above
    // keeps the read within this array.
    char name[CArchive::nMaxClassNameLength];
    ar.ReadExact(name, length);
    if (nameRead)
        nameRead->assign(name, length);
    return FromName(std::string_view(name, length));
}

// Pending old names are resolved here, on demand, so an alias may be registered before the class
// it stands for. Until that class arrives the old name gives null.
const CRuntimeClass* CRuntimeClass::FromName(std::string_view name)
{
    ClassRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    auto found = registry.byName.find(name);
    if (found != registry.byName.end())
        return found->second;
    return ResolveAlias(registry, name);
}

CObject* CRuntimeClass::CreateObject(std::string_view name)
{
    const CRuntimeClass* cls = FromName(name);
    return cls ? cls->CreateObject() : nullptr;
}

// The first registration of a name wins and a later one returns false. The registry keeps the
// pointer, so the class record must outlive every lookup.
bool CRuntimeClass::Register(const CRuntimeClass* cls)
{
    ClassRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    // A name already promised to an alias is refused; otherwise byName would answer first and the
    // alias could not be resolved to its target.
    if (registry.pendingAliases.contains(cls->m_lpszClassName))
        return false;
    return registry.byName.emplace(cls->m_lpszClassName, cls).second;
}

// Success means the old name was free and of a usable length, not that currentName exists: it is
// looked up when the alias is first needed. Names too long for Load are refused, as no archive
// could deliver them.
bool CRuntimeClass::RegisterAlias(std::string_view oldName, std::string_view currentName,
                                  uint32_t schema)
{
    ClassRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    if (oldName.empty() || oldName.size() > CArchive::nMaxClassNameLength ||
        registry.byName.contains(oldName) || registry.pendingAliases.contains(oldName))
        return false;
    registry.pendingAliases.emplace(std::string(oldName),
                                    std::make_pair(std::string(currentName), schema));
    return true;
}

void CRuntimeClass::ForEachRegistered(const std::function<void(const CRuntimeClass*)>& fn)
{
    // Collected under the lock but visited after it is released, so fn may call back into the
    // registry; std::mutex can't be locked twice by one thread. Aliases whose class is still
    // missing are left out.
    std::vector<const CRuntimeClass*> classes;
    {
        ClassRegistry& registry = Registry();
        std::lock_guard guard(registry.lock);
        // The names are copied first because ResolveAlias erases from the map this loop would be
        // walking.
        std::vector<std::string> pending;
        for (const auto& entry : registry.pendingAliases)
            pending.push_back(entry.first);
        for (const std::string& name : pending)
            ResolveAlias(registry, name);
        for (const auto& entry : registry.byName)
            classes.push_back(entry.second);
    }
    for (const CRuntimeClass* cls : classes)
        fn(cls);
}

// ---------------------------------------------------------------------------------------------
// CObject

const CRuntimeClass* CObject::GetThisClass() noexcept
{
    // No create function and no base: the base chain ends here and CreateObject gives null for
    // this class.
    static const CRuntimeClass s_Class{"CObject", kNoSchema, nullptr, nullptr};
    return &s_Class;
}

const CRuntimeClass* CObject::GetRuntimeClass() const
{
    return GetThisClass();
}

void CObject::Serialize(CArchive&)
{
}

static const CRuntimeClassRegistrar s_Registrar_CObject(CObject::GetThisClass());

// ---------------------------------------------------------------------------------------------
// Streams

size_t CMemFile::Read(void* buffer, size_t count)
{
    // Cut to what is left, so a read at the end returns 0 rather than failing. The subtraction
    // relies on the position not lying beyond the data.
    const size_t n = std::min(count, m_Data.size() - m_Position);
    if (n)
        std::memcpy(buffer, m_Data.data() + m_Position, n);
    m_Position += n;
    return n;
}

// Overwrites from the current position and grows the data only when the block reaches past the
// end. With 10 bytes and position 8, writing 4 bytes replaces two and extends the data to 12.
void CMemFile::Write(const void* buffer, size_t count)
{
    if (!count)
        return;
    if (m_Position + count > m_Data.size())
        m_Data.resize(m_Position + count);
    std::memcpy(m_Data.data() + m_Position, buffer, count);
    m_Position += count;
}

// Hands the bytes to the caller and leaves an empty file at position 0, ready for use again.
std::vector<uint8_t> CMemFile::Detach()
{
    m_Position = 0;
    return std::exchange(m_Data, {});
}

CDiskFile::CDiskFile(std::string path, unsigned flags) : m_Path(std::move(path))
{
    int oflags = O_CLOEXEC;
    if (flags & modeReadWrite)
        oflags |= O_RDWR;
    else if (flags & modeWrite)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    // Creating truncates an existing file unless modeNoTruncate is given as well.
    if (flags & modeCreate)
        oflags |= O_CREAT | ((flags & modeNoTruncate) ? 0 : O_TRUNC);
    do
        m_Fd = ::open(m_Path.c_str(), oflags, 0666);
    while (m_Fd < 0 && errno == EINTR);
    if (m_Fd < 0)
        Fail(errno);
    struct stat info {};
    if (::fstat(m_Fd, &info) != 0)
    {
        // close may overwrite errno, so the reason is saved first. The descriptor is closed here
        // because a constructor that throws gets no destructor call.
        const int error = errno;
        ::close(m_Fd);
        m_Fd = -1;
        Fail(error);
    }
    // Pipes and devices have no meaningful size; m_Regular makes GetRemaining report "unknown" for
    // them and keeps Flush from calling fsync.
    m_Regular = S_ISREG(info.st_mode);
    m_Size = m_Regular ? static_cast<uint64_t>(info.st_size) : 0;
}

CDiskFile::~CDiskFile()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
}

void CDiskFile::Fail(int error) const
{
    throw CFileException(CFileException::CauseFromErrno(error), error, m_Path);
}

// Keeps asking until count bytes have arrived or the data end, since a pipe may deliver a request
// in parts. A short result therefore means end of file, which CArchive::Read relies on.
size_t CDiskFile::Read(void* buffer, size_t count)
{
    if (m_Fd < 0)
        Fail(EBADF);
    size_t done = 0;
    while (done < count)
    {
        const ssize_t n = ::read(m_Fd, static_cast<char*>(buffer) + done, count - done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            Fail(errno);
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    m_Position += done;
    return done;
}

// The system may accept part of a block, so the rest is offered again from where it stopped; an
// interrupted call is repeated.
void CDiskFile::Write(const void* buffer, size_t count)
{
    if (m_Fd < 0)
        Fail(EBADF);
    size_t done = 0;
    while (done < count)
    {
        const ssize_t n = ::write(m_Fd, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            Fail(errno);
        }
        done += static_cast<size_t>(n);
    }
    m_Position += done;
    // Overwriting inside the file keeps the size; writing past the end raises it to the new
    // position.
    m_Size = std::max(m_Size, m_Position);
}

void CDiskFile::Flush()
{
    if (m_Fd >= 0 && m_Regular && ::fsync(m_Fd) != 0)
        Fail(errno);
}

// The largest value stands for "unknown". For a regular file the size is the one seen at opening,
// raised by this object's own writes; once the position passes it the answer is 0 instead of a
// wrapped difference.
uint64_t CDiskFile::GetRemaining() const
{
    if (!m_Regular)
        return std::numeric_limits<uint64_t>::max();
    return m_Size > m_Position ? m_Size - m_Position : 0;
}

void CDiskFile::Close()
{
    if (m_Fd < 0)
        return;
    // The member is cleared before close, so a failure can't lead the destructor to close the same
    // number again. An interrupted close isn't repeated, as Linux has already released the
    // descriptor by then.
    const int fd = std::exchange(m_Fd, -1);
    if (::close(fd) != 0 && errno != EINTR)
        Fail(errno);
}

// ---------------------------------------------------------------------------------------------
// Ownership of the objects a loading archive makes (kept beside the load table)

namespace archive_ownership_detail
{

// One record per object number. owner is set as soon as a claim begins, while held waits until the
// owner really has the pointer; the gap between them matters when the read fails in between.
struct SObjectOwner
{
    uint32_t owner = 0;    // number of the object that claimed it (0 none, or the caller at the top)
    bool held = false;     // the owner holds the pointer (it deletes the object)
    bool unowned = false;  // made by ReadArchiveReference: freed by a failed load while unclaimed
    CObject* made = nullptr;  // the unowned object itself, while the archive may still free it
};

struct SLoadOwnership
{
    /// Numbers of the objects whose data are being read, outermost first.
    std::vector<uint32_t> reading;
    /// By object number; grown on first use.
    std::vector<SObjectOwner> owners;
    /// The next object ReadObject makes is a ReadArchiveReference one.
    bool nextUnowned = false;

    // The reference is good until a higher number grows the vector, so don't keep it across a
    // nested read.
    SObjectOwner& At(uint32_t number)
    {
        if (number >= owners.size())
            owners.resize(static_cast<size_t>(number) + 1);
        return owners[number];
    }
    uint32_t Reader() const { return reading.empty() ? 0 : reading.back(); }
    /// Whether claiming object `number` for the object being read makes ownership circular.
    bool IsCircular(uint32_t number)
    {
        // Climbs from the reader through its owners. If object 2 is reading its owned object 3 and
        // 3 tries to claim 2, the walk goes 3, 2 and finds the circle; a claim of 3 by itself
        // matches at the first step.
        for (uint32_t owner = Reader(); owner != 0; owner = At(owner).owner)
            if (owner == number)
                return true;
        return false;
    }
    void RecordClaim(uint32_t number)
    {
        SObjectOwner& entry = At(number);
        entry.owner = Reader();
        entry.held = true;
    }
    /// Whether an object still being read is `top` or held below it.
    bool HoldsObjectBeingRead(uint32_t top)
    {
        for (const uint32_t being : reading)
            for (uint32_t owner = being;;)
            {
                if (owner == top)
                    return true;
                const SObjectOwner& entry = At(owner);
                // A claim still in progress has an owner but isn't held: deleting that owner
                // wouldn't delete this object, so the climb stops.
                if (!entry.held || entry.owner == 0)
                    break;
                owner = entry.owner;
            }
        return false;
    }
    /// After the read of object `number` failed: the object to free (its topmost owner that
    /// holds it among the objects read since), or 0 when an owner read before holds it or when
    /// freeing it would free an object still being read (an outer failure frees it then).
    uint32_t ObjectToFree(uint32_t number)
    {
        // Suppose 7 is read inside 5 and claims 5, then fails. Object 5 is still being read and 7
        // holds it, so the result for 7 is 0. When 5 fails in turn, the climb goes from 5 to 7 and
        // returns 7, whose deletion takes 5 along.
        uint32_t top = number;
        while (At(top).held && At(top).owner != 0)
        {
            if (At(top).owner < number)
                return 0;
            top = At(top).owner;
        }
        if (At(top).held)
            return 0;  // the caller of the outermost read holds it
        return HoldsObjectBeingRead(top) ? 0 : top;
    }
};

// An archive is read on one thread; its record lives from its construction to its destruction.
thread_local std::unordered_map<const CArchive*, std::unique_ptr<SLoadOwnership>> t_Ownership;
// Remembers the last lookup so that repeated calls for one archive skip the map. ForgetOwnership
// must clear the pair, or it would point to a deleted record.
thread_local const CArchive* t_LastArchive = nullptr;
thread_local SLoadOwnership* t_LastOwnership = nullptr;

SLoadOwnership& OwnershipOf(const CArchive* ar)
{
    if (ar == t_LastArchive && t_LastOwnership)
        return *t_LastOwnership;
    // Each record has its own heap block, so a caller may keep the reference while nested archives
    // add theirs.
    std::unique_ptr<SLoadOwnership>& record = t_Ownership[ar];
    if (!record)
        record = std::make_unique<SLoadOwnership>();
    t_LastArchive = ar;
    t_LastOwnership = record.get();
    return *record;
}

/// A load given up (the archive goes away while an exception leaves the reader): frees what
/// ReadArchiveReference made that no owner claimed. A reference met first (a signal's tag,
/// whose group the stream reaches later) has no other owner once the rest is never read.
void FreeUnclaimedReferences(const CArchive* ar)
{
    const auto found = t_Ownership.find(ar);
    if (found == t_Ownership.end() || !found->second)
        return;
    for (SObjectOwner& entry : found->second->owners)
        if (entry.unowned && !entry.held && entry.made)
        {
            entry.unowned = false;
            delete std::exchange(entry.made, nullptr);
        }
}

void ForgetOwnership(const CArchive* ar)
{
    if (t_LastArchive == ar)
        t_LastArchive = nullptr, t_LastOwnership = nullptr;
    t_Ownership.erase(ar);
}

}  // namespace archive_ownership_detail

// Reads a pointer the caller doesn't own. A new object stays the archive's to free if the load
// fails, until ReadOwnedObject or ClaimLastObject gives it an owner or TakeUnclaimedReferences
// hands it over.
CObject* ReadArchiveReference(CArchive& ar, const CRuntimeClass* requested)
{
    if (!ar.IsLoading())
        return ar.ReadObject(requested);  // raises the direction error
    archive_ownership_detail::SLoadOwnership& ownership = archive_ownership_detail::OwnershipOf(&ar);
    // CreateAndLoad uses up this flag when it makes the object. A back reference or an early error
    // leaves it set, so both exits clear it; otherwise the next object from a plain ReadObject
    // would be recorded as the archive's.
    ownership.nextUnowned = true;
    try
    {
        CObject* object = ar.ReadObject(requested);
        ownership.nextUnowned = false;
        return object;
    }
    catch (...)
    {
        ownership.nextUnowned = false;
        throw;
    }
}

// Passes the unclaimed references of the wanted class to the caller, who then has to delete them.
// It matters after a successful load, because the destructor frees such objects only while an
// exception is in flight. Asked of a storing archive, it returns an empty list.
std::vector<CObject*> TakeUnclaimedReferences(CArchive& ar, const CRuntimeClass* cls)
{
    std::vector<CObject*> taken;
    const auto found = archive_ownership_detail::t_Ownership.find(&ar);
    if (!ar.IsLoading() || found == archive_ownership_detail::t_Ownership.end() || !found->second)
        return taken;
    for (archive_ownership_detail::SObjectOwner& entry : found->second->owners)
        if (entry.unowned && !entry.held && entry.made && entry.made->IsKindOf(cls))
        {
            // Both fields are cleared so that neither the destructor nor a second call deals with
            // this object again.
            entry.unowned = false;
            taken.push_back(std::exchange(entry.made, nullptr));
        }
    return taken;
}

// ---------------------------------------------------------------------------------------------
// CArchive: buffer

CArchive::CArchive(CFile* file, unsigned mode, int bufferSize, void* buffer)
    : m_pFile(file), m_Mode(mode)
{
    // The buffer has at least 64 bytes. A caller's buffer smaller than that is ignored and the
    // archive allocates its own.
    const size_t size = static_cast<size_t>(std::max(bufferSize, 64));
    if (buffer && bufferSize >= 64)
        m_pBufStart = static_cast<uint8_t*>(buffer);
    else
    {
        m_OwnBuffer.resize(size);
        m_pBufStart = m_OwnBuffer.data();
    }
    m_pBufEnd = m_pBufStart + size;
    m_pCur = m_pBufStart;
    // Loading starts with an empty window, which makes the first read fill the buffer; for storing
    // the end pointer marks the full capacity.
    m_pEnd = IsLoading() ? m_pBufStart : m_pBufEnd;
    if (file)
        m_FileName = file->GetFilePath();
    if (IsLoading())
    {
        m_Load.push_back(LoadEntry{});  // number 0: the null object
        archive_ownership_detail::ForgetOwnership(this);  // a record left by an archive at this address
    }
}

CArchive::~CArchive()
{
    if (IsLoading())
    {
        // Must come before ForgetOwnership, which deletes the list of what is to be freed.
        if (std::uncaught_exceptions() > 0)
            archive_ownership_detail::FreeUnclaimedReferences(this);
        archive_ownership_detail::ForgetOwnership(this);
    }
    if (m_pFile && IsStoring() && !(m_Mode & bNoFlushOnDelete))
    {
        try
        {
            FlushBuffer();
        }
        catch (...)
        {
            // A destructor cannot report; callers that care call Close.
        }
    }
}

void CArchive::ThrowArchive(CArchiveException::Cause cause) const
{
    throw CArchiveException(cause, m_FileName);
}

void CArchive::ThrowArchive(CArchiveException::Cause cause, std::string_view detail) const
{
    throw CArchiveException(cause, m_FileName, detail);
}

// The direction is checked before the file, so a loading archive reports readOnly even after
// Close. A missing file pointer, as left by Close and Abort, gives genericException.
void CArchive::CheckStoring() const
{
    if (!IsStoring())
        ThrowArchive(CArchiveException::readOnly);
    if (!m_pFile)
        ThrowArchive(CArchiveException::genericException);
}

void CArchive::CheckLoading() const
{
    if (!IsLoading())
        ThrowArchive(CArchiveException::writeOnly);
    if (!m_pFile)
        ThrowArchive(CArchiveException::genericException);
}

void CArchive::ReverseBytes(uint8_t* bytes, size_t count)
{
    std::reverse(bytes, bytes + count);
}

void CArchive::FlushBuffer()
{
    if (m_pFile && m_pCur > m_pBufStart)
    {
        const size_t count = static_cast<size_t>(m_pCur - m_pBufStart);
        m_pCur = m_pBufStart;  // reset first: a failed write must not be repeated
        m_pFile->Write(m_pBufStart, count);
    }
}

// Goes further than Close: after the archive's buffer, the stream itself is told to flush, which
// for a regular disk file means fsync.
void CArchive::Flush()
{
    if (IsStoring() && m_pFile)
    {
        FlushBuffer();
        m_pFile->Flush();
    }
}

// Doesn't close the file, which stays the caller's. If the flush throws, the archive remains
// attached, but FlushBuffer has already emptied the buffer, so the destructor doesn't write the
// bytes again.
void CArchive::Close()
{
    if (!m_pFile)
        return;
    if (IsStoring())
        FlushBuffer();
    Abort();
}

// Drops buffered bytes and detaches from the file; later reads and writes then fail in
// CheckLoading or CheckStoring.
void CArchive::Abort()
{
    m_pFile = nullptr;
    m_pCur = m_pEnd = nullptr;
}

// Makes count bytes contiguous in the buffer if it can. The end of the data or a count above the
// capacity leaves fewer, and nothing is thrown, so the caller has to look at what arrived.
void CArchive::FillBuffer(size_t count)
{
    size_t available = static_cast<size_t>(m_pEnd - m_pCur);
    if (available >= count)
        return;
    // Unread bytes move to the front to free the space behind them; memmove is needed because the
    // two ranges may overlap.
    std::memmove(m_pBufStart, m_pCur, available);
    m_pCur = m_pBufStart;
    m_pEnd = m_pBufStart + available;
    while (static_cast<size_t>(m_pEnd - m_pCur) < count && m_pEnd < m_pBufEnd)
    {
        const size_t n = m_pFile->Read(m_pEnd, static_cast<size_t>(m_pBufEnd - m_pEnd));
        if (n == 0)
            break;
        m_pEnd += n;
    }
}

// Returns fewer bytes than asked when the data end; ReadExact turns that into an exception. With a
// 4096-byte buffer holding 1000 bytes, a request for 6000 copies the 1000 and reads the other 5000
// straight into the caller's memory.
size_t CArchive::Read(void* buffer, size_t count)
{
    CheckLoading();
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count)
    {
        if (m_pCur == m_pEnd)
        {
            const size_t want = count - done;
            if (want >= static_cast<size_t>(m_pBufEnd - m_pBufStart))
            {
                // Large reads bypass the buffer.
                const size_t n = m_pFile->Read(out + done, want);
                // One call is enough: CDiskFile and CMemFile stop short only when the data end.
                done += n;
                break;
            }
            FillBuffer(want);
            if (m_pCur == m_pEnd)
                break;
        }
        const size_t n = std::min(count - done, static_cast<size_t>(m_pEnd - m_pCur));
        std::memcpy(out + done, m_pCur, n);
        m_pCur += n;
        done += n;
    }
    return done;
}

void CArchive::ReadExact(void* buffer, size_t count)
{
    if (Read(buffer, count) != count)
        ThrowArchive(CArchiveException::endOfFile);
}

void CArchive::Write(const void* buffer, size_t count)
{
    CheckStoring();
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (static_cast<size_t>(m_pBufEnd - m_pCur) >= count)
    {
        std::memcpy(m_pCur, in, count);
        m_pCur += count;
        return;
    }
    // What is already buffered has to reach the file first, or a block written directly would
    // overtake it. With 4000 of 4096 bytes used, a block of 200 flushes the 4000 and then starts
    // the buffer afresh.
    FlushBuffer();
    if (count >= static_cast<size_t>(m_pBufEnd - m_pBufStart))
        m_pFile->Write(in, count);
    else
    {
        std::memcpy(m_pCur, in, count);
        m_pCur += count;
    }
}

uint64_t CArchive::GetBytesLeft() const
{
    if (!IsLoading() || !m_pFile)
        return 0;
    const uint64_t buffered = static_cast<uint64_t>(m_pEnd - m_pCur);
    const uint64_t rest = m_pFile->GetRemaining();
    // Keeps the "unknown" value of a pipe at the maximum; adding the buffered bytes would wrap it
    // to a small number and make EnsureAvailable reject good data.
    return rest > std::numeric_limits<uint64_t>::max() - buffered ? std::numeric_limits<uint64_t>::max()
                                                                   : rest + buffered;
}

// Division avoids the overflow that count * bytesEach could have. With 10 bytes left, 6 items of 2
// bytes fail because 10 / 2 = 5. A bytesEach of 0 turns the check off.
void CArchive::EnsureAvailable(uint64_t count, uint64_t bytesEach) const
{
    if (bytesEach != 0 && count > GetBytesLeft() / bytesEach)
        ThrowArchive(CArchiveException::endOfFile);
}

// ---------------------------------------------------------------------------------------------
// CArchive: counts and strings

void CArchive::WriteCount(uint64_t count)
{
    // 0xFFFF itself announces the longer form, so 65534 is the largest short count. 70000 goes out
    // as 0xFFFF and a 32-bit 70000; 0xFFFFFFFF announces a 64-bit count in the same way.
    if (count < 0xFFFF)
    {
        *this << static_cast<uint16_t>(count);
        return;
    }
    *this << static_cast<uint16_t>(0xFFFF);
    if (count < 0xFFFFFFFFu)
        *this << static_cast<uint32_t>(count);
    else
        *this << static_cast<uint32_t>(0xFFFFFFFFu) << count;
}

uint64_t CArchive::ReadCount(uint64_t bytesEach)
{
    uint16_t shortCount = 0;
    *this >> shortCount;
    uint64_t count = shortCount;
    if (shortCount == 0xFFFF)
    {
        uint32_t longCount = 0;
        *this >> longCount;
        count = longCount;
        if (longCount == 0xFFFFFFFFu)
            *this >> count;
    }
    // Checked before the caller sees the count, so a damaged one can't cause a huge allocation
    // when the amount of data left is known. bytesEach should be the smallest size an item can
    // have in the stream.
    EnsureAvailable(count, bytesEach);
    return count;
}

void CArchive::WriteStringLength(uint64_t length, bool utf16)
{
    // The marker comes before the length and the length then restarts in its ordinary form, so
    // three UTF-16 units are written as 0xFF, 0xFFFE, 3.
    if (utf16)
        *this << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(0xFFFE);
    // Here the 16-bit form ends below 0xFFFE, because that value is the UTF-16 marker and 0xFFFF
    // leads to 32 bits. A length of 300 goes out as 0xFF and the word 300; 65534 already needs the
    // 32-bit form.
    if (length < 0xFF)
        *this << static_cast<uint8_t>(length);
    else if (length < 0xFFFE)
        *this << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(length);
    else if (length < 0xFFFFFFFFu)
        *this << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(0xFFFF)
              << static_cast<uint32_t>(length);
    else
        *this << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(0xFFFF)
              << static_cast<uint32_t>(0xFFFFFFFFu) << length;
}

// Mirrors WriteStringLength. charSize becomes 1 or 2, and the result counts units, not bytes:
// 0xFF, 0xFFFE, 3 gives 3 with charSize 2, which is 6 bytes of text.
uint64_t CArchive::ReadStringLength(int& charSize)
{
    charSize = 1;
    uint8_t byteLength = 0;
    *this >> byteLength;
    if (byteLength < 0xFF)
        return byteLength;
    uint16_t wordLength = 0;
    *this >> wordLength;
    if (wordLength == 0xFFFE)
    {
        // UTF-16 marker: the length follows in the same form, counting units.
        charSize = 2;
        *this >> byteLength;
        if (byteLength < 0xFF)
            return byteLength;
        *this >> wordLength;
    }
    if (wordLength < 0xFFFF)
        return wordLength;
    uint32_t dwordLength = 0;
    *this >> dwordLength;
    if (dwordLength < 0xFFFFFFFFu)
        return dwordLength;
    uint64_t qwordLength = 0;
    *this >> qwordLength;
    return qwordLength;
}

void CArchive::WriteString(std::string_view utf8)
{
    const std::u16string units = platform::Utf8ToUtf16(utf8);
    WriteStringLength(units.size(), true);
    // The stream holds little-endian units, so on such a machine the block can be written whole.
    if constexpr (std::endian::native == std::endian::little)
        Write(units.data(), units.size() * 2);
    else
        for (char16_t unit : units)
            *this << static_cast<uint16_t>(unit);
}

// The bytes go out unconverted, while ReadString takes one-byte strings as code page 1252; text in
// another encoding would come back changed.
void CArchive::WriteNarrowString(std::string_view bytes)
{
    WriteStringLength(bytes.size(), false);
    Write(bytes.data(), bytes.size());
}

std::string CArchive::ReadString()
{
    CheckLoading();
    int charSize = 1;
    const uint64_t length = ReadStringLength(charSize);
    EnsureAvailable(length, static_cast<uint64_t>(charSize));
    // The bound above may be unknown for pipes: read in pieces so memory follows the data.
    constexpr size_t kPiece = 64 * 1024;
    std::string raw;
    // Can't overflow: EnsureAvailable has limited length to the 64-bit maximum divided by
    // charSize, even when the amount left is unknown.
    const uint64_t total = length * static_cast<uint64_t>(charSize);
    while (raw.size() < total)
    {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(kPiece, total - raw.size()));
        const size_t at = raw.size();
        raw.resize(at + piece);
        ReadExact(raw.data() + at, piece);
    }
    if (charSize == 1)
        return platform::Cp1252ToUtf8(raw);
    return platform::Utf16LeBytesToUtf8(raw);
}

// ---------------------------------------------------------------------------------------------
// CArchive: object table

uint32_t CArchive::LookupStored(const void* key) const
{
    // 0 means "not stored yet", which works because number 0 belongs to the null object. Classes
    // and objects share this map, keyed by address, so a stored object must stay at its address
    // until the archive is finished.
    auto found = m_Stored.find(key);
    return found == m_Stored.end() ? 0 : found->second;
}

uint32_t CArchive::AddStored(const void* key)
{
    if (m_MapCount >= nMaxMapCount)
        ThrowArchive(CArchiveException::badIndex);
    const uint32_t number = m_MapCount++;
    m_Stored[key] = number;
    return number;
}

uint32_t CArchive::AddLoadEntry(LoadEntry entry)
{
    // The new entry's index in m_Load must equal the number returned, because GetLoadEntry uses
    // numbers from the stream as indexes. Adding to one without the other shifts every later
    // reference.
    if (m_MapCount >= nMaxMapCount)
        ThrowArchive(CArchiveException::badIndex);
    m_Load.push_back(entry);
    return m_MapCount++;
}

CArchive::LoadEntry& CArchive::GetLoadEntry(uint32_t number)
{
    // Numbers come from the stream, so one that hasn't been assigned yet is reported as a bad
    // index.
    if (number >= m_Load.size())
        ThrowArchive(CArchiveException::badIndex);
    return m_Load[number];
}

// Gives an object a number without writing or reading anything, for one that both sides know
// already. It must be called at the same point in storing and loading; even null uses up a number,
// which keeps the two counts level.
void CArchive::MapObject(const CObject* object)
{
    if (IsStoring())
    {
        if (object)
            AddStored(object);
        else if (m_MapCount++ >= nMaxMapCount)
            ThrowArchive(CArchiveException::badIndex);
    }
    else
        AddLoadEntry(LoadEntry{object ? LoadEntry::kObject : LoadEntry::kNull, object, 0});
}

// Small numbers share 16 bits with the class mark in shortBase. From shortLimit on, wBigObjectTag
// announces a 32-bit tag that carries the mark from longBase.
void CArchive::WriteTag(uint32_t number, uint16_t shortBase, uint32_t longBase,
                        uint32_t shortLimit)
{
    if (number < shortLimit)
        *this << static_cast<uint16_t>(shortBase | number);
    else
        *this << wBigObjectTag << (longBase | number);
}

void CArchive::WriteObjectTag(uint32_t number)
{
    WriteTag(number, 0, 0, nShortTagLimit);
}

// ---------------------------------------------------------------------------------------------
// CArchive: objects

void CArchive::WriteClassTag(const CRuntimeClass* cls, uint16_t newTag, uint16_t shortBase, uint32_t longBase,
                             uint32_t shortLimit)
{
    CheckStoring();
    if (!cls->IsSerializable())
        throw CNotSupportedException(std::string("class cannot be archived: ") + cls->m_lpszClassName);
    // The name and schema are written once per class; later objects of the class refer to its
    // number.
    if (const uint32_t number = LookupStored(cls))
    {
        WriteTag(number, shortBase, longBase, shortLimit);
        return;
    }
    *this << newTag;
    cls->Store(*this);
    // Numbered after its description and before any object data, the point where ReadNewClass adds
    // it on loading.
    AddStored(cls);
}

void CArchive::WriteClass(const CRuntimeClass* cls)
{
    WriteClassTag(cls, wNewClassTag, wClassTag, dwBigClassTag, nShortTagLimit);
}

// Writes null as a tag, a known object as its number, and a new one as class, then data. When the
// next number is 1, the first object makes its class 1 and itself 2; another of that class writes
// a tag for 1 and becomes 3.
void CArchive::WriteObject(const CObject* object)
{
    CheckStoring();
    if (!object)
    {
        *this << wNullTag;
        return;
    }
    if (const uint32_t number = LookupStored(object))
    {
        WriteObjectTag(number);
        return;
    }
    WriteClass(object->GetRuntimeClass());
    // Must precede Serialize: an object that reaches itself through its members then finds its
    // number, instead of being written again without end.
    AddStored(object);
    // Serialize serves both directions and so isn't const, although it is called here to write.
    const_cast<CObject*>(object)->Serialize(*this);
}

const CRuntimeClass* CArchive::ReadNewClass(uint32_t* schema)
{
    uint32_t stored = 0;
    std::string name;
    const CRuntimeClass* cls = CRuntimeClass::Load(*this, &stored, &name);
    if (!cls)
        ThrowArchive(CArchiveException::badClass, "class " + name + " is not known to this build");
    if (!cls->IsSerializable())
        ThrowArchive(CArchiveException::badClass, "class " + name + " cannot be read");
    // A schema that differs from the current one passes only for a class marked
    // VERSIONABLE_SCHEMA, whose Serialize has to cope with old layouts.
    if (stored != cls->GetStoredSchema() && !(cls->m_wSchema & VERSIONABLE_SCHEMA))
        ThrowArchive(CArchiveException::badSchema);
    // The schema from the stream is kept, not the current one, so later objects of this class are
    // read in the layout they were written in.
    AddLoadEntry(LoadEntry{LoadEntry::kClass, cls, stored});
    *schema = stored;
    return cls;
}

const CRuntimeClass* CArchive::LookupLoadedClass(uint32_t number, uint32_t* schema)
{
    if (number == 0)
        ThrowArchive(CArchiveException::badIndex);
    const LoadEntry& entry = GetLoadEntry(number);
    if (entry.kind != LoadEntry::kClass)
        ThrowArchive(CArchiveException::badIndex);
    *schema = entry.schema;
    return static_cast<const CRuntimeClass*>(entry.ptr);
}

CObject* CArchive::LookupLoadedObject(uint32_t number, const CRuntimeClass* requested)
{
    const LoadEntry& entry = GetLoadEntry(number);
    // A class number where an object is expected means the stream is out of step.
    if (entry.kind == LoadEntry::kClass)
        ThrowArchive(CArchiveException::badIndex);
    // Covers the null object, nulls added by MapObject and objects withdrawn after a failed read.
    if (entry.kind != LoadEntry::kObject)
        return nullptr;
    auto* object = static_cast<CObject*>(const_cast<void*>(entry.ptr));
    // ReadClass can check the type only for new objects, so a back reference is checked here.
    if (object && requested && !object->IsKindOf(requested))
        ThrowArchive(CArchiveException::badClass);
    return object;
}

// Returns a class when a new object follows, or null with objectTag set when the stream refers to
// an earlier object or to null. A null objectTag means the caller accepts nothing but a class.
const CRuntimeClass* CArchive::ReadClass(const CRuntimeClass* requested, uint32_t* schema,
                                         uint32_t* objectTag)
{
    CheckLoading();
    uint16_t shortTag = 0;
    *this >> shortTag;
    uint32_t tag = 0;
    if (shortTag == wBigObjectTag)
        *this >> tag;
    else
        tag = (static_cast<uint32_t>(shortTag & wClassTag) << 16) | (shortTag & ~wClassTag & 0xFFFF);
    // The short form's class mark was shifted into the high half above, so one test serves both
    // tag sizes.
    if (!(tag & dwBigClassTag))
    {
        if (!objectTag)
            ThrowArchive(CArchiveException::badIndex);
        *objectTag = tag;
        return nullptr;
    }
    uint32_t stored = 0;
    const CRuntimeClass* cls = shortTag == wNewClassTag
                                   ? ReadNewClass(&stored)
                                   : LookupLoadedClass(tag & ~dwBigClassTag, &stored);
    if (requested && !cls->IsDerivedFrom(requested))
        ThrowArchive(CArchiveException::badClass);
    if (schema)
        *schema = stored;
    return cls;
}

const CRuntimeClass* CArchive::SerializeClass(const CRuntimeClass* cls)
{
    if (IsStoring())
    {
        WriteClass(cls);
        return cls;
    }
    return ReadClass(nullptr, nullptr, nullptr);
}

void CArchive::ReadObjectData(CObject* object)
{
    object->Serialize(*this);
}

void CArchive::DiscardObject(CObject* object)
{
    delete object;
}

// Creates the object, enters it in both tables and then reads its data. The entry comes first, so
// data that refer back to this object, even from inside it, find its number as they did when it
// was written.
CObject* CArchive::CreateAndLoad(const CRuntimeClass* cls, uint32_t schema, bool claimed)
{
    // Owned objects are read by recursion through Serialize; the limit stops deeply nested data
    // before the stack runs out.
    if (m_ObjectDepth >= nMaxObjectDepth)
        ThrowArchive(CArchiveException::badIndex);
    CObject* object = cls->CreateObject();
    if (!object)
        throw CMemoryException(std::string("cannot create an object of class ") +
                               cls->m_lpszClassName);
    archive_ownership_detail::SLoadOwnership& ownership = archive_ownership_detail::OwnershipOf(this);
    // Taken and cleared before the data are read, so it applies to this object and not to those
    // nested in it.
    const bool unowned = std::exchange(ownership.nextUnowned, false) && !claimed;
    uint32_t number = 0;
    try
    {
        number = AddLoadEntry(LoadEntry{LoadEntry::kObject, object, 0, claimed, true});
        // owner is filled in at once so that IsCircular sees a claim still in progress, while held
        // stays false until the read has succeeded.
        archive_ownership_detail::SObjectOwner& owner = ownership.At(number);
        // A reader that claims it gets the pointer only when the read succeeds.
        owner = {claimed ? ownership.Reader() : 0, false, unowned, unowned ? object : nullptr};
        ownership.reading.push_back(number);
    }
    catch (...)
    {
        DiscardObject(object);
        throw;
    }
    // Nested objects set their own schema; restoring the old value lets the outer Serialize go on
    // with the right one.
    const uint32_t savedSchema = m_ObjectSchema;
    m_ObjectSchema = schema;
    ++m_ObjectDepth;
    try
    {
        ReadObjectData(object);
        // Looked up by number again, as nested reads have added entries to m_Load since this one
        // was made.
        m_Load[number].reading = false;
        ownership.reading.pop_back();
    }
    catch (...)
    {
        --m_ObjectDepth;
        m_ObjectSchema = savedSchema;
        // Removed before ObjectToFree is asked; otherwise this object would count as still being
        // read and would not be freed.
        ownership.reading.pop_back();
        m_Load[number].reading = false;
        // The object goes away with its topmost owner read since (one that claimed it while it
        // was being read); nothing read inside it can be reached by number any more, and what
        // the archive still holds among those objects is freed too.
        const uint32_t free = ownership.ObjectToFree(number);
        // Only the kind changes. References to these numbers now give null, while ptr stays in
        // place for the deletions below.
        for (size_t i = number; i < m_Load.size(); ++i)
            if (m_Load[i].kind == LoadEntry::kObject)
                m_Load[i].kind = LoadEntry::kNull;
        if (free)
        {
            // Cleared before the deletion so that the loop below, an outer failure or the
            // destructor doesn't free the object a second time.
            ownership.At(free).unowned = false;
            ownership.At(free).made = nullptr;
            DiscardObject(static_cast<CObject*>(const_cast<void*>(m_Load[free].ptr)));
        }
        // Frees references read since that nobody claimed. Claimed ones are left to their owners,
        // and one that holds an object still being read waits for the outer failure.
        for (size_t i = number; i < m_Load.size(); ++i)
        {
            const LoadEntry& entry = m_Load[i];
            const auto at = static_cast<uint32_t>(i);
            if (!entry.ptr || entry.claimed || entry.reading || !ownership.At(at).unowned ||
                ownership.HoldsObjectBeingRead(at))
                continue;
            ownership.At(at).unowned = false;
            ownership.At(at).made = nullptr;
            DiscardObject(static_cast<CObject*>(const_cast<void*>(entry.ptr)));
        }
        throw;
    }
    --m_ObjectDepth;
    m_ObjectSchema = savedSchema;
    // From here on the owner is answerable for the object. An object claimed from inside its own
    // data was marked held already and stays so.
    ownership.At(number).held = m_Load[number].claimed;
    // Set last, because nested reads have put their own numbers here and ClaimLastObject must mean
    // this object.
    m_LastObjectNumber = number;
    return object;
}

CObject* CArchive::ReadObject(const CRuntimeClass* requested)
{
    uint32_t schema = 0;
    uint32_t tag = 0;
    const CRuntimeClass* cls = ReadClass(requested, &schema, &tag);
    if (!cls)
    {
        CObject* object = LookupLoadedObject(tag, requested);
        m_LastObjectNumber = tag;
        return object;
    }
    return CreateAndLoad(cls, schema);
}

// For places where a new object isn't allowed: a class tag raises badIndex, so the result was met
// earlier or is null.
CObject* CArchive::ReadBackReference(const CRuntimeClass* requested)
{
    uint32_t tag = 0;
    if (ReadClass(requested, nullptr, &tag))
        ThrowArchive(CArchiveException::badIndex);
    CObject* object = LookupLoadedObject(tag, requested);
    m_LastObjectNumber = tag;
    return object;
}

// Reads a pointer that the object being read will delete. A new object is claimed while it is
// made; one met earlier through a reference is claimed now.
CObject* CArchive::ReadOwnedObject(const CRuntimeClass* requested)
{
    uint32_t schema = 0;
    uint32_t tag = 0;
    const CRuntimeClass* cls = ReadClass(requested, &schema, &tag);
    if (cls)
        return CreateAndLoad(cls, schema, true);
    CObject* object = LookupLoadedObject(tag, requested);
    m_LastObjectNumber = tag;
    if (!object)
        return nullptr;
    // An object still being read may be claimed (a reference met it first and its owner is read
    // inside it), but never by itself or by what it owns.
    LoadEntry& entry = m_Load[tag];
    archive_ownership_detail::SLoadOwnership& ownership = archive_ownership_detail::OwnershipOf(this);
    // A second claim would make two owners delete one object, and in a circle of owners no object
    // would be left outside to start the deletion.
    if (entry.claimed || ownership.IsCircular(tag))
        ThrowArchive(CArchiveException::badIndex);
    entry.claimed = true;
    ownership.RecordClaim(tag);
    return object;
}

// Claims the result of the latest read afterwards, so call it before another object is read.
// Unlike ReadOwnedObject it answers false instead of throwing for null, an object already claimed,
// a circle or an object still being read.
bool CArchive::ClaimLastObject()
{
    if (!IsLoading() || m_LastObjectNumber >= m_Load.size())
        return false;
    LoadEntry& entry = m_Load[m_LastObjectNumber];
    if (entry.kind != LoadEntry::kObject || !entry.ptr || entry.claimed || entry.reading)
        return false;
    archive_ownership_detail::SLoadOwnership& ownership = archive_ownership_detail::OwnershipOf(this);
    if (ownership.IsCircular(m_LastObjectNumber))
        return false;
    entry.claimed = true;
    ownership.RecordClaim(m_LastObjectNumber);
    return true;
}
