#pragma once

// Test-only helpers for stored forms of model classes: build a stream in a configuration
// archive, load it back, expect a refusal. Included only by *_test.cpp.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/commissioner.h"
#include "core/cx_archive.h"

namespace archive_test {

/// Component mode with the root's commissioner: components not owned are written as
/// references and found again in the same configuration. Null: plain archive, no commissioner.
struct ArchiveSetup
{
    CCommissioner* commissioner = nullptr;
    IArchiveDocument* document = nullptr;
    /// Classes written in full in component mode (the parts a container owns).
    std::vector<const CRuntimeClass*> owned;
};

inline void Configure(CxArchive& ar, const ArchiveSetup& setup)
{
    if (setup.document)
        ar.AttachDocument(setup.document);
    if (setup.commissioner)
    {
        ar.SetComponentMode();
        ar.SetCommissioner(setup.commissioner);
        for (const CRuntimeClass* cls : setup.owned)
            ar.AddOwnedClass(cls);
    }
}

/// The bytes `write` puts into a storing configuration archive.
inline std::string Build(const std::function<void(CxArchive&)>& write, const ArchiveSetup& setup = {})
{
    CMemFile file;
    {
        CxArchive ar(&file, CArchive::store);
        Configure(ar, setup);
        write(ar);
        ar.Close();
    }
    return file.GetDataString();
}

/// Runs `read` on a loading archive over the bytes; every byte must be consumed.
inline void Load(const std::string& bytes, const std::function<void(CxArchive&)>& read, const ArchiveSetup& setup = {})
{
    CMemFile file(bytes);
    CxArchive ar(&file, CArchive::load);
    Configure(ar, setup);
    read(ar);
    EXPECT_EQ(ar.GetBytesLeft(), 0u) << "read to the end exactly";
}

/// The cause of the archive error `read` raises on the bytes; none (with a failure) when it
/// loads.
inline CArchiveException::Cause Refusal(const std::string& bytes, const std::function<void(CxArchive&)>& read,
                                        const ArchiveSetup& setup = {})
{
    CMemFile file(bytes);
    CxArchive ar(&file, CArchive::load);
    Configure(ar, setup);
    try
    {
        read(ar);
    }
    catch (const CArchiveException& e)
    {
        return e.m_cause;
    }
    ADD_FAILURE() << "the stream was accepted";
    return CArchiveException::none;
}

/// The component base part as stored without a document (schema 3, RSN 0, stamp 0, time 0).
inline void WriteEmptyBase(CxArchive& ar)
{
    ar << uint8_t{3};
    ar.WriteRsn(RSN());
    ar << uint32_t{0} << uint64_t{0};
}

/// A document of the given component format.
class FormatDocument : public IArchiveDocument
{
public:
    FormatDocument(CCommissioner* commissioner, uint32_t format) : m_pCommissioner(commissioner), m_Format(format) {}
    uint32_t GetComponentFormat() const override { return m_Format; }
    CCommissioner* GetCommissioner() override { return m_pCommissioner; }
    bool GetNodeSignals(const CMatrix_Component*, RSN&, RSN&) override { return false; }
    CMatrix_Component* FindOrCreateNode(RSN target, RSN source) override
    {
        lastNodeRequest = {target, source};
        return nodeAnswer;
    }

    std::pair<RSN, RSN> lastNodeRequest;
    CMatrix_Component* nodeAnswer = nullptr;

private:
    CCommissioner* m_pCommissioner;
    uint32_t m_Format;
};

}  // namespace archive_test
