#pragma once

// The object archive that configuration files are built on: a buffered little-endian byte stream
// in store or load mode, the class library's string and count forms, and objects written with
// their class and numbered so that a second reference to the same object is a back-reference.
//
// Stream layout of objects (every class record and every object takes the next number of one
// sequence starting at 1; 0 is the null object):
//
//     0x0000                      null object
//     n (1..0x7FFE)               back-reference to object n (written for n < 0x7FF0)
//     0x7FFF + 32-bit tag         the same, or with bit 31 set a known class, for large numbers
//     0xFFFF + class record       new class, then the object's data
//     0x8000 | n                  object of the known class n, then its data
//
//     class record: 16-bit schema, 16-bit name length, the name in 8-bit characters
//
// Strings: a length prefix (byte; 0xFF escapes to 16 bits; 0xFFFF to 32 bits; 0xFFFFFFFF to
// 64 bits), the characters following. UTF-16 strings carry the marker FF FE FF before the length,
// which then counts UTF-16 units. Strings are written as UTF-16; both forms are read (8-bit ones
// as Windows-1252).
//
// Loading is bounded: every count and length read from the stream is checked against the bytes
// left before anything is allocated, and each fault raises CArchiveException.

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

class CArchive;
class CObject;

// ---------------------------------------------------------------------------------------------
// Errors

/// Base of the archive and file errors; thrown by value.
class CException : public std::exception
{
public:
    const char* what() const noexcept override { return m_Message.c_str(); }
    /// The error text shown to users and written to the logs.
    const std::string& GetErrorMessage() const { return m_Message; }

protected:
    explicit CException(std::string message) : m_Message(std::move(message)) {}

private:
    std::string m_Message;
};

class CArchiveException : public CException
{
public:
    enum Cause : int
    {
        none = 0,
        genericException = 1,
        readOnly = 2,   // wrote to an archive opened for loading
        endOfFile = 3,  // the stream ended inside a field
        writeOnly = 4,  // read from an archive opened for storing
        badIndex = 5,   // a tag names a number not (yet) in the stream, or of the wrong kind
        badClass = 6,   // unknown class name, or a class other than the requested one
        badSchema = 7,  // stored schema differs from the class's and the class is not versionable
    };

    /// `detail` (when given) follows the cause's text, e.g. the name of a class refused.
    explicit CArchiveException(Cause cause, std::string fileName = {}, std::string_view detail = {});

    /// A short English text for the cause.
    static const char* CauseText(Cause cause);

    Cause m_cause;
    std::string m_strFileName;
};

class CFileException : public CException
{
public:
    enum Cause : int
    {
        none = 0,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile,
    };

    CFileException(Cause cause, int osError, std::string fileName);

    /// The cause that best describes an errno value.
    static Cause CauseFromErrno(int error);

    Cause m_cause;
    int m_lOsError;  // errno
    std::string m_strFileName;
};

/// An operation the object does not support (writing a class that is not serialisable).
class CNotSupportedException : public CException
{
public:
    explicit CNotSupportedException(std::string message) : CException(std::move(message)) {}
};

/// Creating an object failed.
class CMemoryException : public CException
{
public:
    explicit CMemoryException(std::string message) : CException(std::move(message)) {}
};

// ---------------------------------------------------------------------------------------------
// Run-time classes

/// Bit of CRuntimeClass::m_wSchema: the class accepts older stored schemas (GetObjectSchema).
inline constexpr uint32_t VERSIONABLE_SCHEMA = 0x80000000u;
/// Schema of a class that cannot be written (dynamic, not serial).
inline constexpr uint32_t kNoSchema = 0xFFFF;

struct CRuntimeClass
{
    const char* m_lpszClassName;
    uint32_t m_wSchema;                    // low 16 bits stored; VERSIONABLE_SCHEMA flag
    CObject* (*m_pfnCreateObject)();       // null for classes that cannot be created by name
    const CRuntimeClass* m_pBaseClass;     // null for CObject; the current class for an old name
    bool m_bAlias = false;                 // an old name (RegisterAlias)

    /// A new object of the class, or null when the class cannot be created.
    CObject* CreateObject() const;
    /// True when this class is `base` or derives from it (old names count as derived from
    /// the class they create).
    bool IsDerivedFrom(const CRuntimeClass* base) const;
    /// True when objects of the class can be written and created by name.
    bool IsSerializable() const { return (m_wSchema & 0xFFFF) != kNoSchema && m_pfnCreateObject; }
    /// The schema as written in class records.
    uint16_t GetStoredSchema() const { return static_cast<uint16_t>(m_wSchema & 0xFFFF); }

    /// The class whose objects this one creates: the current class for an old name, else itself.
    const CRuntimeClass* GetCreatedClass() const
    {
        const CRuntimeClass* cls = this;
        while (cls->m_bAlias)
            cls = cls->m_pBaseClass;
        return cls;
    }

    /// Writes the class record: schema, name length, name.
    void Store(CArchive& ar) const;
    /// Reads a class record and returns the registered class of that name (null when there is
    /// none); `storedSchema` receives the schema read and `name` (when given) the name. Throws
    /// on a truncated record.
    static const CRuntimeClass* Load(CArchive& ar, uint32_t* storedSchema, std::string* name = nullptr);

    /// The registered class (or old name) of that name; null when unknown. Case-sensitive.
    static const CRuntimeClass* FromName(std::string_view name);
    /// Creates an object of the class registered under `name`; null when unknown or not creatable.
    static CObject* CreateObject(std::string_view name);

    /// Enters a class into the registry; false (and no change) when the name is taken.
    static bool Register(const CRuntimeClass* cls);
    /// Registers an old class name that creates `currentName`'s class and counts as derived from
    /// it. It becomes visible once `currentName` is registered. False when `oldName` is taken.
    static bool RegisterAlias(std::string_view oldName, std::string_view currentName,
                              uint32_t schema = 1);
    /// Calls `fn` for every registered class, old names included.
    static void ForEachRegistered(const std::function<void(const CRuntimeClass*)>& fn);
};

/// Registers a run-time class at static initialisation (used by MV_IMPLEMENT_SERIAL).
struct CRuntimeClassRegistrar
{
    explicit CRuntimeClassRegistrar(const CRuntimeClass* cls) { CRuntimeClass::Register(cls); }
};

/// Registers an old class name at static initialisation.
struct CRuntimeClassAliasRegistrar
{
    CRuntimeClassAliasRegistrar(const char* oldName, const char* currentName, uint32_t schema = 1)
    {
        CRuntimeClass::RegisterAlias(oldName, currentName, schema);
    }
};

// ---------------------------------------------------------------------------------------------
// Declaring classes
//
//   class CFoo : public CObject { MV_DECLARE_SERIAL(CFoo) ... };
//   MV_IMPLEMENT_SERIAL(CFoo, CObject, 3)                       // in the .cpp
//   MV_IMPLEMENT_SERIAL(CBar, CFoo, 2 | VERSIONABLE_SCHEMA)     // accepts older stored schemas
//   MV_IMPLEMENT_SERIAL_ALIAS(CMatrix_Signal, CmSignal, 1)      // an old name
//
// Classes are at global scope (the name is the class's own spelling).

#define MV_DECLARE_DYNAMIC(class_name)                                 \
public:                                                                \
    static const CRuntimeClass* GetThisClass() noexcept;               \
    const CRuntimeClass* GetRuntimeClass() const override;

#define MV_DECLARE_DYNCREATE(class_name) \
    MV_DECLARE_DYNAMIC(class_name)       \
    static CObject* CreateObject();

#define MV_DECLARE_SERIAL(class_name) MV_DECLARE_DYNCREATE(class_name)

#define MV_IMPLEMENT_RUNTIMECLASS_(class_name, base_name, schema, factory)                  \
    const CRuntimeClass* class_name::GetThisClass() noexcept                                \
    {                                                                                       \
        static const CRuntimeClass s_Class{#class_name, static_cast<uint32_t>(schema),      \
                                           factory, base_name::GetThisClass()};             \
        return &s_Class;                                                                    \
    }                                                                                       \
    const CRuntimeClass* class_name::GetRuntimeClass() const { return GetThisClass(); }    \
    static const CRuntimeClassRegistrar s_Registrar_##class_name(class_name::GetThisClass());

#define MV_IMPLEMENT_DYNAMIC(class_name, base_name) \
    MV_IMPLEMENT_RUNTIMECLASS_(class_name, base_name, kNoSchema, nullptr)

#define MV_IMPLEMENT_DYNCREATE(class_name, base_name)                              \
    CObject* class_name::CreateObject() { return new class_name; }                 \
    MV_IMPLEMENT_RUNTIMECLASS_(class_name, base_name, kNoSchema, &class_name::CreateObject)

#define MV_IMPLEMENT_SERIAL(class_name, base_name, schema)                         \
    CObject* class_name::CreateObject() { return new class_name; }                 \
    MV_IMPLEMENT_RUNTIMECLASS_(class_name, base_name, schema, &class_name::CreateObject)

#define MV_IMPLEMENT_SERIAL_ALIAS(old_name, class_name, schema) \
    static const CRuntimeClassAliasRegistrar s_Alias_##old_name(#old_name, #class_name, schema);

#define MV_RUNTIME_CLASS(class_name) (class_name::GetThisClass())

// ---------------------------------------------------------------------------------------------
// The base object

class CObject
{
public:
    virtual ~CObject() = default;

    static const CRuntimeClass* GetThisClass() noexcept;
    virtual const CRuntimeClass* GetRuntimeClass() const;
    /// Writes or reads the object's data. The base has none.
    virtual void Serialize(CArchive& ar);

    bool IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }
    bool IsSerializable() const { return GetRuntimeClass()->IsSerializable(); }

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

/// `object` as a T when its class derives from T's, else null.
template <class T>
T* DynamicDowncast(CObject* object)
{
    return object && object->IsKindOf(T::GetThisClass()) ? static_cast<T*>(object) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Byte streams

/// The byte stream under an archive.
class CFile
{
public:
    virtual ~CFile() = default;

    /// Reads up to `count` bytes; returns how many were read (0 at the end).
    virtual size_t Read(void* buffer, size_t count) = 0;
    /// Writes all bytes or throws CFileException.
    virtual void Write(const void* buffer, size_t count) = 0;
    /// Pushes written data to the medium.
    virtual void Flush() {}
    /// Bytes that a reader can still get from the current position; UINT64_MAX when unknown.
    virtual uint64_t GetRemaining() const = 0;
    /// The file's path for error texts; empty for memory.
    virtual std::string GetFilePath() const { return {}; }
};

/// A stream over a byte vector in memory: written data are appended at the position, read data
/// come from the position on.
class CMemFile : public CFile
{
public:
    CMemFile() = default;
    explicit CMemFile(std::vector<uint8_t> data) : m_Data(std::move(data)) {}
    explicit CMemFile(std::string_view data) : m_Data(data.begin(), data.end()) {}

    size_t Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;
    uint64_t GetRemaining() const override { return m_Data.size() - m_Position; }

    const std::vector<uint8_t>& GetData() const { return m_Data; }
    /// The data as a byte string (handy for comparisons and transfers).
    std::string GetDataString() const { return std::string(m_Data.begin(), m_Data.end()); }
    /// Takes the data out; the file becomes empty.
    std::vector<uint8_t> Detach();
    size_t GetPosition() const { return m_Position; }
    void SeekToBegin() { m_Position = 0; }

private:
    std::vector<uint8_t> m_Data;
    size_t m_Position = 0;
};

/// A file on disk (POSIX descriptor). Errors throw CFileException with errno.
class CDiskFile : public CFile
{
public:
    enum OpenFlags : unsigned
    {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeCreate = 0x1000,      // create, truncating an existing file
        modeNoTruncate = 0x2000,  // with modeCreate: keep an existing file's contents
    };

    CDiskFile(std::string path, unsigned flags);
    ~CDiskFile() override;
    CDiskFile(const CDiskFile&) = delete;
    CDiskFile& operator=(const CDiskFile&) = delete;

    size_t Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;
    void Flush() override;
    uint64_t GetRemaining() const override;
    std::string GetFilePath() const override { return m_Path; }

    /// Closes the descriptor; throws on a failed close. Idempotent.
    void Close();

private:
    [[noreturn]] void Fail(int error) const;

    std::string m_Path;
    int m_Fd = -1;
    bool m_Regular = false;
    uint64_t m_Size = 0;      // size at open plus what was written (regular files)
    uint64_t m_Position = 0;
};

// ---------------------------------------------------------------------------------------------
// The archive

template <class T>
concept ArchiveScalar = std::is_arithmetic_v<T>;

class CArchive
{
public:
    enum Mode : unsigned
    {
        store = 0,
        load = 1,
        bNoFlushOnDelete = 2,
    };

    static constexpr uint16_t wNullTag = 0x0000;
    static constexpr uint16_t wNewClassTag = 0xFFFF;
    static constexpr uint16_t wClassTag = 0x8000;
    static constexpr uint16_t wBigObjectTag = 0x7FFF;
    static constexpr uint32_t dwBigClassTag = 0x80000000u;
    /// Numbers from this one on are written in the 32-bit form.
    static constexpr uint32_t nShortTagLimit = 0x7FF0;
    /// Highest count of numbered objects and classes in one stream.
    static constexpr uint32_t nMaxMapCount = 0x3FFFFFFE;
    /// Longest class name accepted in a class record.
    static constexpr uint16_t nMaxClassNameLength = 255;
    /// Deepest nesting of objects read inside objects; deeper streams are refused (badIndex)
    /// before they can exhaust the stack.
    static constexpr uint32_t nMaxObjectDepth = 1024;
    /// GetObjectSchema outside an object read.
    static constexpr uint32_t nNoObjectSchema = 0xFFFFFFFFu;

    /// An archive on `file` (not owned). `bufferSize` bytes are buffered; `buffer` may supply
    /// the buffer (not owned), else the archive allocates it.
    CArchive(CFile* file, unsigned mode, int bufferSize = 4096, void* buffer = nullptr);
    /// Flushes a storing archive unless bNoFlushOnDelete; errors are swallowed here, so call
    /// Close to see them.
    virtual ~CArchive();
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    bool IsLoading() const { return (m_Mode & load) != 0; }
    bool IsStoring() const { return (m_Mode & load) == 0; }
    CFile* GetFile() const { return m_pFile; }

    /// Writes the buffer to the file (storing); nothing when loading.
    void Flush();
    /// Flushes and detaches from the file.
    void Close();
    /// Detaches from the file without flushing.
    void Abort();

    // --- raw bytes ---------------------------------------------------------------------------

    /// Reads up to `count` bytes; returns how many were read (fewer only at the end).
    size_t Read(void* buffer, size_t count);
    /// Reads exactly `count` bytes or throws endOfFile.
    void ReadExact(void* buffer, size_t count);
    void Write(const void* buffer, size_t count);
    /// Bytes a loading archive can still read (buffered plus the file's remaining).
    uint64_t GetBytesLeft() const;
    /// Throws endOfFile unless `count` items of `bytesEach` bytes can still be read.
    void EnsureAvailable(uint64_t count, uint64_t bytesEach = 1) const;

    // --- scalars (little-endian, sizeof(T) bytes; bool as one byte 0/1) ----------------------

    template <ArchiveScalar T>
    CArchive& operator<<(T value)
    {
        if constexpr (std::is_same_v<T, bool>)
            return *this << static_cast<uint8_t>(value ? 1 : 0);
        else
        {
            uint8_t bytes[sizeof(T)];
            std::memcpy(bytes, &value, sizeof(T));
            if constexpr (std::endian::native == std::endian::big)
                ReverseBytes(bytes, sizeof(T));
            WriteFast(bytes, sizeof(T));
            return *this;
        }
    }

    template <ArchiveScalar T>
    CArchive& operator>>(T& value)
    {
        if constexpr (std::is_same_v<T, bool>)
        {
            uint8_t byte = 0;
            *this >> byte;
            value = byte != 0;
        }
        else
        {
            uint8_t bytes[sizeof(T)];
            ReadFast(bytes, sizeof(T));
            if constexpr (std::endian::native == std::endian::big)
                ReverseBytes(bytes, sizeof(T));
            std::memcpy(&value, bytes, sizeof(T));
        }
        return *this;
    }

    // --- counts and strings ------------------------------------------------------------------

    /// The class library's count form: 16-bit; from 0xFFFF on, 0xFFFF then 32-bit; from
    /// 0xFFFFFFFF on, 0xFFFFFFFF then 64-bit.
    void WriteCount(uint64_t count);
    /// Reads a count and checks that `bytesEach` bytes per item are still in the stream
    /// (endOfFile otherwise).
    uint64_t ReadCount(uint64_t bytesEach = 1);

    /// Writes UTF-8 text as a UTF-16 string (marker FF FE FF, length in units, UTF-16LE).
    void WriteString(std::string_view utf8);
    /// Writes an 8-bit string as given (no marker, no conversion).
    void WriteNarrowString(std::string_view bytes);
    /// Reads either string form into UTF-8 (8-bit strings as Windows-1252).
    std::string ReadString();

    CArchive& operator<<(std::string_view utf8)
    {
        WriteString(utf8);
        return *this;
    }
    CArchive& operator<<(const std::string& utf8)
    {
        WriteString(utf8);
        return *this;
    }
    CArchive& operator<<(const char* utf8)
    {
        WriteString(utf8);
        return *this;
    }
    CArchive& operator>>(std::string& utf8)
    {
        utf8 = ReadString();
        return *this;
    }

    // --- objects -----------------------------------------------------------------------------

    /// Writes an object reference: null, back-reference, or class tag and the object's data.
    virtual void WriteObject(const CObject* object);
    /// Reads an object reference; the object must be of class `requested` (or derived) when it
    /// is given. New objects belong to the caller.
    virtual CObject* ReadObject(const CRuntimeClass* requested);
    /// Writes a class tag: a new class record or the number of a class already written.
    virtual void WriteClass(const CRuntimeClass* cls);
    /// Reads a tag. For a class tag returns the class (checked against `requested`) with its
    /// stored schema; for an object tag returns null and gives the number in `objectTag`.
    virtual const CRuntimeClass* ReadClass(const CRuntimeClass* requested = nullptr,
                                           uint32_t* schema = nullptr,
                                           uint32_t* objectTag = nullptr);
    /// Reads an object reference for an owner that takes the object (an owning container):
    /// a new object is claimed before its data are read; a back-reference must lead to a
    /// completely read object that nobody claimed yet, which becomes claimed; anything else is
    /// badIndex. So a stream can never give one object two owners or an object itself.
    CObject* ReadOwnedObject(const CRuntimeClass* requested);
    /// Claims the object the last ReadObject returned, for an owner that adopts it; false (no
    /// change) when it is null, claimed already or still being read.
    bool ClaimLastObject();

    /// WriteClass or ReadClass (no object tag allowed) by direction.
    const CRuntimeClass* SerializeClass(const CRuntimeClass* cls);

    /// Numbers an object as if it had been written or read, so that later back-references count
    /// it. Storing: once per object; loading: always a new number.
    void MapObject(const CObject* object);

    /// The stored schema of the object being read (nNoObjectSchema outside an object read).
    uint32_t GetObjectSchema() const { return m_ObjectSchema; }
    void SetObjectSchema(uint32_t schema) { m_ObjectSchema = schema; }

    /// Number of the next object or class (1 + the ones numbered so far).
    uint32_t GetMapCount() const { return m_MapCount; }

    /// Reads an object reference that must lead back to an object already numbered (the parent
    /// whose data are being read, or an earlier object): the null object or a back-reference.
    /// A new object in its place is badIndex, so a stream cannot make a child's parent an object
    /// nobody owns.
    CObject* ReadBackReference(const CRuntimeClass* requested);

    /// Throws a CArchiveException with the archive's file name.
    [[noreturn]] void ThrowArchive(CArchiveException::Cause cause) const;
    /// The same with a detail for the message (never a format).
    [[noreturn]] void ThrowArchive(CArchiveException::Cause cause, std::string_view detail) const;

protected:
    // Load table: what each number stands for.
    struct LoadEntry
    {
        enum Kind : uint8_t { kNull, kObject, kClass };
        Kind kind = kNull;
        const void* ptr = nullptr;  // CObject* or CRuntimeClass*
        uint32_t schema = 0;        // stored schema of a class entry
        bool claimed = false;       // an owner took the object (ReadOwnedObject)
        bool reading = false;       // the object's data are being read
    };

    /// Number of an object or class already stored; 0 when none.
    uint32_t LookupStored(const void* key) const;
    /// Gives `key` the next number (storing).
    uint32_t AddStored(const void* key);
    /// Appends a load entry under the next number and returns it.
    uint32_t AddLoadEntry(LoadEntry entry);
    LoadEntry& GetLoadEntry(uint32_t number);
    /// Highest number read so far plus one.
    uint32_t GetLoadCount() const { return static_cast<uint32_t>(m_Load.size()); }

    /// Writes a back-reference tag for `number`.
    void WriteObjectTag(uint32_t number);
    /// Writes a 16-bit short tag `shortBase | number` when number < shortLimit, else 0x7FFF and
    /// the 32-bit `longBase | number`.
    void WriteTag(uint32_t number, uint16_t shortBase, uint32_t longBase, uint32_t shortLimit);
    /// Writes a class: a tag for its number (WriteTag) when it was stored before, else `newTag`
    /// and the class record, numbering the class. A class that cannot be archived throws
    /// CNotSupportedException.
    void WriteClassTag(const CRuntimeClass* cls, uint16_t newTag, uint16_t shortBase, uint32_t longBase,
                       uint32_t shortLimit);
    /// Reads a class record after a new-class tag: looks the class up, checks it can be created
    /// and its schema, numbers it. Returns the class and its stored schema.
    const CRuntimeClass* ReadNewClass(uint32_t* schema);
    /// Resolves a class number read from a tag.
    const CRuntimeClass* LookupLoadedClass(uint32_t number, uint32_t* schema);
    /// Resolves an object number read from a tag, checked against `requested`.
    CObject* LookupLoadedObject(uint32_t number, const CRuntimeClass* requested);
    /// Creates an object of `cls`, numbers it and reads its data (ReadObjectData) with `schema`
    /// current. On an error the object is discarded (DiscardObject), its number left null.
    CObject* CreateAndLoad(const CRuntimeClass* cls, uint32_t schema, bool claimed = false);
    /// Records the number of the object a read returned (ClaimLastObject).
    void SetLastObjectNumber(uint32_t number) { m_LastObjectNumber = number; }
    /// Reads the data of an object the archive created. The base calls its Serialize.
    virtual void ReadObjectData(CObject* object);
    /// Frees an object whose read failed. The base deletes it.
    virtual void DiscardObject(CObject* object);

    void CheckStoring() const;
    void CheckLoading() const;

private:
    static void ReverseBytes(uint8_t* bytes, size_t count);

    void WriteFast(const uint8_t* bytes, size_t count)
    {
        if (m_pCur && static_cast<size_t>(m_pEnd - m_pCur) >= count && IsStoring())
        {
            std::memcpy(m_pCur, bytes, count);
            m_pCur += count;
        }
        else
            Write(bytes, count);
    }
    void ReadFast(uint8_t* bytes, size_t count)
    {
        if (m_pCur && static_cast<size_t>(m_pEnd - m_pCur) >= count && IsLoading())
        {
            std::memcpy(bytes, m_pCur, count);
            m_pCur += count;
        }
        else
            ReadExact(bytes, count);
    }
    /// Loading: makes at least `count` bytes available in the buffer if the file has them.
    void FillBuffer(size_t count);
    void FlushBuffer();
    uint64_t ReadStringLength(int& charSize);
    void WriteStringLength(uint64_t length, bool utf16);

    CFile* m_pFile;
    unsigned m_Mode;
    std::vector<uint8_t> m_OwnBuffer;
    uint8_t* m_pBufStart = nullptr;
    uint8_t* m_pBufEnd = nullptr;  // end of the buffer's memory
    uint8_t* m_pCur = nullptr;     // next byte to read or write
    uint8_t* m_pEnd = nullptr;     // storing: m_pBufEnd; loading: end of valid data
    std::string m_FileName;

    uint32_t m_MapCount = 1;
    uint32_t m_ObjectSchema = nNoObjectSchema;
    uint32_t m_LastObjectNumber = 0;
    uint32_t m_ObjectDepth = 0;
    std::unordered_map<const void*, uint32_t> m_Stored;
    std::vector<LoadEntry> m_Load;
};

/// Writes an object reference (WriteObject).
inline CArchive& operator<<(CArchive& ar, const CObject* object)
{
    ar.WriteObject(object);
    return ar;
}

inline CArchive& operator<<(CArchive& ar, std::nullptr_t)
{
    ar.WriteObject(nullptr);
    return ar;
}

/// Reads an object reference of class T (or derived).
template <class T>
    requires std::derived_from<T, CObject>
CArchive& operator>>(CArchive& ar, T*& object)
{
    object = static_cast<T*>(ar.ReadObject(T::GetThisClass()));
    return ar;
}

/// Reads an object a stored form holds only to drop it. It stays with the archive: another object of
/// the same stream may own it or refer to it later, so it is not deleted here.
inline void SkipLoadedObject(CArchive& ar, const CRuntimeClass* requested) { (void)ar.ReadObject(requested); }
