// Readers of the own Ember+ tree. A byte stream of frames arrives in pieces of any size and is
// fed one octet at a time, with no look-ahead and no buffering of whole frames:
//
//   CEmber_AsyncReader           BER state machine: octets -> element events
//   CEmber_AsyncReader_DOM       element events -> nodes (ember_node.h, ember_container.h)
//   CEmber_AsyncReader_Framing   finds frame starts; after any failure drops the frame and
//                                searches for the next one
//
// BER state machine (per element: outer tag, outer length, inner tag, inner length, value):
//
//     tag --outer/inner tag read--> length --outer length--> tag (inner)
//                                          --inner, constructed--> tag (container opened)
//                                          --inner, primitive n>0--> value --n octets--> tag
//     tag --0x00 at an element start--> terminator --3 more zeros--> tag (container closed)
//
// A definite container closes when the octets consumed inside it reach its inner length; an
// indefinite one when its four zero octets arrive. A failure throws CEmber_Exception with the
// text "@<open containers>/<element>: <message>", for example
// "@A-4294946012/C-2/P-1: Invalid Boolean encoding".
//
// Bounds (each refused with its code, so a peer cannot make the reader hold more): a value of at
// most 1 MiB, a root element of at most 16 MiB and 200,000 nodes, containers nested at most 128
// deep.
//
// A reader has no lock: it belongs to one connection and is driven by its receive handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ember/ember_container.h"
#include "ember/ember_exception.h"
#include "ember/ember_tag.h"

/// The debug flag of the reader's trace lines ("Ember").
inline constexpr uint32_t kEmberDebugFlag = 0x8000;
/// Bounds of what one root element may hold.
inline constexpr size_t kEmberMaxValueOctets = size_t{1} << 20;
inline constexpr size_t kEmberMaxFrameOctets = size_t{16} << 20;
inline constexpr size_t kEmberMaxFrameNodes = 200'000;
inline constexpr size_t kEmberMaxDepth = 128;
/// The nine octets every frame starts with.
inline constexpr uint8_t kEmberFramePattern[9] = {0x7F, 0x8F, 0xFF, 0xFE, 0xD9, 0x5C, 0x80, 0x30, 0x80};

/// An open container of the BER reader.
struct SEmber_AsyncContainer
{
    SEmber_Tag tag;
    int32_t type = 0;
    /// Inner length; -1 while indefinite (set to the consumed count by its terminator).
    int64_t length = 0;
    /// Octets read inside it so far (a closed child's whole length counts at its end).
    uint64_t consumed = 0;
};

/// The element being read.
class CEmber_ReaderBase
{
public:
    virtual ~CEmber_ReaderBase() = default;

    /// Frees the value octets and clears the element.
    virtual void ResetElement();
    /// Throws CEmber_Exception(code, text).
    [[noreturn]] virtual void Fail(int32_t code, const std::string& text);

protected:
    /// A constructed element's inner length has been read; the element describes it.
    virtual void OnContainerBegin() = 0;
    /// A leaf's value is complete, or (constructed set) a container has ended.
    virtual void OnItemReady() = 0;

    /// Outer tag without the constructed bit; class 0 while none has been read.
    SEmber_Tag m_OuterTag;
    int64_t m_OuterLength = 0;
    /// The inner tag's type: universal number, or n | 0x80000000 for APPLICATION n; 0 while none.
    int32_t m_Type = 0;
    bool m_Constructed = false;
    std::vector<uint8_t> m_Value;
};

class CEmber_AsyncReader : public CEmber_ReaderBase
{
public:
    /// The failure text gets the path of open containers and the current element.
    [[noreturn]] void Fail(int32_t code, const std::string& text) override;
    /// Forgets all open containers and the collected octets.
    virtual void Reset();
    /// The only input: one received octet. Throws CEmber_Exception on a failure; the reader must
    /// be Reset before it is fed again.
    virtual void ReadByte(uint8_t octet);

    /// Number of open containers.
    size_t GetDepth() const { return m_Containers.size(); }

protected:
    /// True when the only open container is a frame that has just begun (nothing inside yet).
    bool IsAtFrameStart() const;

private:
    enum class EState : uint8_t
    {
        eeTag,
        eeLength,
        eeValue,
        eeTerminator,
    };

    bool ReadTagOctet(uint8_t octet);
    bool ReadLengthOctet(uint8_t octet);
    bool ReadValueOctet();
    bool ReadTerminatorOctet(uint8_t octet);
    void OpenContainer(int64_t length);
    void CloseContainers(bool completed);
    void CountNode();
    void NextState(EState state);

    EState m_State = EState::eeTag;
    std::vector<uint8_t> m_Collected;
    size_t m_Seen = 0;
    size_t m_Expected = 0;
    std::vector<SEmber_AsyncContainer> m_Containers;  // newest last
    size_t m_RootOctets = 0;
    size_t m_RootNodes = 0;
};

/// Builds the nodes of each root element: a frame for APPLICATION 0xFFFFACDC SEQUENCE, a
/// sequence, a set with its map, or a plain container of the received type; leaves of the
/// universal types of the tree (other types are skipped).
class CEmber_AsyncReader_DOM : public CEmber_AsyncReader
{
public:
    CEmber_AsyncReader_DOM();
    ~CEmber_AsyncReader_DOM() override;

    /// Also forgets a partly built tree (a complete root stays until it is taken or replaced).
    void Reset() override;
    /// The complete root, handed over; null while there is none.
    std::unique_ptr<CEmber_Container> TakeRoot();
    /// True while a complete root is held.
    bool HasCompleteRoot() const { return m_RootComplete && m_Root; }

protected:
    void OnContainerBegin() override;
    void OnItemReady() override;
    /// Hooks: a container was opened; a node (leaf or container) is complete. The root is
    /// complete when its OnNodeComplete comes; a subclass may take it there.
    virtual void OnContainerOpened(CEmber_Container*) {}
    virtual void OnNodeComplete(CEmber_Node*) {}

private:
    /// The leaf of the element's type, or null for a type the tree does not hold.
    std::unique_ptr<CEmber_Node> MakeLeaf() const;
    /// Inserts into the current container; failures get the reader's path.
    void InsertIntoCurrent(CEmber_Node* node);

    std::unique_ptr<CEmber_Container> m_Root;
    /// The open containers of the tree, the current one last.
    std::vector<CEmber_Container*> m_Open;
    bool m_RootComplete = false;
};

/// Finds frames in a byte stream by their nine-octet start pattern and reads them. After a
/// failure the frame is dropped (OnError, a trace line under "Ember" at most once a second) and
/// the search goes on; nothing is sent to the peer. The pattern is watched on every octet, so a
/// frame start inside a damaged frame ends that frame and starts the new one. A consumer that
/// takes each root in OnNodeComplete keeps the reader in the stream: the next frame is read
/// directly.
class CEmber_AsyncReader_Framing : public CEmber_AsyncReader_DOM
{
public:
    /// `traceName` names the reader in its trace lines (the connection).
    explicit CEmber_AsyncReader_Framing(std::string traceName = {});

    void ReadByte(uint8_t octet) override;
    /// Feeds a block octet by octet.
    void ReadBlock(const uint8_t* data, size_t count);
    /// True while looking for a frame start.
    bool IsSearching() const { return !m_InFrame; }

protected:
    void OnItemReady() override;
    /// Hook: a frame was dropped with this failure.
    virtual void OnError(const CEmber_Exception&) {}

private:
    /// Advances the pattern search; true when the octet completed the start pattern.
    bool MatchPattern(uint8_t octet);
    void StartFrame();
    void Drop(const CEmber_Exception& failure);
    void TraceDrop(const CEmber_Exception& failure);

    std::string m_TraceName;
    bool m_InFrame = false;
    size_t m_PatternPos = 0;
    bool m_Traced = false;
    uint64_t m_LastTraceMs = 0;
    uint32_t m_Untraced = 0;
};
