/*
 * Requests and source updates are built as XML documents, and the replies are cut out of the byte
 * stream and parsed. ReceiveByte collects one document and hands it to ParseReply, which notes
 * that the link is alive and learns the module identifier. SendNext holds all source documents
 * back until that identifier is known, because BuildSource writes it into each command. TickTimers
 * sends the status request and judges the link by the flag that ParseReply sets.
 */
#include "drivers/displays/barco_hydra.h"

#include <pugixml.hpp>

#include <string_view>

#include "comm/protocol_table.h"
#include "core/markup_writer.h"
#include "core/trace.h"
#include "drivers/displays/display_support.h"
#include "engine/count_down_timeout.h"

MV_IMPLEMENT_DYNCREATE(CSerial_UMD_BarcoHydra, CSerial_UMD_LabelEntries)
MV_REGISTER_DRIVER(CSerial_UMD_BarcoHydra)

namespace barco_hydra_detail {

constexpr std::string_view kStart = "<XML>";
constexpr std::string_view kEnd = "</XML>";
// Given as element text, the blank makes a childless COMMAND come out as "> </COMMAND>" instead of
// a self-closing tag; it also stands before the line end of COMMAND, MODULE and SOURCE when they
// have children.
constexpr std::string_view kBlank = " ";
constexpr int kTallies = 3;
constexpr char kSentColour = 'N';
constexpr char kReceivedColour = 'C';
constexpr char kErrorColour = 'A';

/// XML / PACKET / TRANSACTION, the writer left inside TRANSACTION.
void OpenTransaction(CMarkupWriter& writer)
{
    writer.AddElem("XML");
    writer.IntoElem();
    writer.AddElem("PACKET");
    writer.SetAttrib("MODULE", "HYDRA");
    writer.SetAttrib("VERSION", "1.0");
    writer.IntoElem();
    writer.AddElem("TRANSACTION");
    writer.SetAttrib("SERIAL", "tzq");
    writer.SetAttrib("MODE", "0");
    writer.IntoElem();
}

void AddCommand(CMarkupWriter& writer, const char* id, const char* serial)
{
    writer.AddElem("COMMAND", kBlank);
    writer.SetAttrib("ID", id);
    writer.SetAttrib("SERIAL", serial);
}

/// COMMAND / MODULE / SOURCE n, the writer left inside SOURCE.
void OpenSourceCommand(CMarkupWriter& writer, const char* id, const char* serial, const std::string& module, int32_t n)
{
    AddCommand(writer, id, serial);
    writer.IntoElem();
    writer.AddElem("MODULE", kBlank);
    writer.SetAttrib("ID", module);
    writer.IntoElem();
    writer.AddElem("SOURCE", kBlank);
    writer.SetAttrib("ID", std::to_string(n));
    writer.IntoElem();
}

/// Out of SOURCE, MODULE and COMMAND.
void CloseSourceCommand(CMarkupWriter& writer)
{
    // The writer ends up inside TRANSACTION again, so the tally command that BuildSource adds next
    // becomes a sibling of the name command.
    for (int level = 0; level < 3; ++level)
        writer.OutOfElem();
}

bool IsElement(const pugi::xml_node& node) { return node.type() == pugi::node_element; }

}  // namespace barco_hydra_detail

namespace bhd = barco_hydra_detail;

CSerial_UMD_BarcoHydra::CSerial_UMD_BarcoHydra() : CSerial_UMD_LabelEntries(kEntries, false)
{
    m_Buffer.reserve(4096);
}

// <XML>
// <PACKET MODULE="HYDRA" VERSION="1.0">
// <TRANSACTION SERIAL="tzq" MODE="0">
// <COMMAND ID="getversion" SERIAL="tqz-0001"> </COMMAND>
// <COMMAND ID="getmodule" SERIAL="tqz-0002"> </COMMAND>
// </TRANSACTION>
// </PACKET>
// </XML>                                                   (every line ends with CR LF)
std::string CSerial_UMD_BarcoHydra::BuildStatusRequest()
{
    CMarkupWriter writer;
    bhd::OpenTransaction(writer);
    bhd::AddCommand(writer, "getversion", "tqz-0001");
    bhd::AddCommand(writer, "getmodule", "tqz-0002");
    return writer.GetDoc();
}

// ... TRANSACTION
//   COMMAND setsourcename / MODULE id / SOURCE n / NAME text
//   COMMAND setsourcetally / MODULE id / SOURCE n / TALLY 0, 1, 2 / STATE "1" or "0"
std::string CSerial_UMD_BarcoHydra::BuildSource(const std::string& module, int32_t n, const std::string& text,
                                                uint32_t tally)
{
    CMarkupWriter writer;
    bhd::OpenTransaction(writer);
    bhd::OpenSourceCommand(writer, "setsourcename", "setName", module, n);
    writer.AddElem("NAME", text);
    bhd::CloseSourceCommand(writer);
    bhd::OpenSourceCommand(writer, "setsourcetally", "setTally", module, n);
    for (int t = 0; t < bhd::kTallies; ++t)
    {
        writer.AddElem("TALLY");
        writer.SetAttrib("ID", std::to_string(t));
        writer.IntoElem();
        // Tally 0b101 gives the states 1, 0, 1; bits above 2 have no effect.
        writer.AddElem("STATE", (tally >> t) & 1 ? "1" : "0");
        writer.OutOfElem();
    }
    return writer.GetDoc();
}

std::string CSerial_UMD_BarcoHydra::ParseModule(const std::string& document)
{
    pugi::xml_document parsed;
    // XML's own entities only; the receiver has bounded the document.
    if (!parsed.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_utf8))
        return {};
    // pugixml returns a null node for a missing child, and a null node has no children, so a
    // document without one of these levels simply skips the loop.
    const pugi::xml_node result = parsed.child("XML").child("PACKET").child("TRANSACTIONRESULT");
    for (const pugi::xml_node& child : result.children())
    {
        if (!bhd::IsElement(child))
            continue;
        const pugi::xml_node module = child.child("MODULE");
        // A MODULE without an ID does not end the search; the first one that has the attribute
        // wins.
        if (module && module.attribute("ID"))
            return module.attribute("ID").value();
    }
    return {};
}

void CSerial_UMD_BarcoHydra::ReceiveByte(uint8_t byte)
{
    const char c = static_cast<char>(byte);
    // While the buffer is shorter than the start tag it holds a matched beginning of that tag;
    // from then on it holds the document itself.
    if (m_Buffer.size() < bhd::kStart.size())
    {
        // A mismatch restarts the match, and a "<" is kept as its first character. That is enough
        // because "<" occurs only at the front of the tag: in "<XM<XML>" the second "<" replaces
        // "<XM" and the match succeeds.
        if (c == bhd::kStart[m_Buffer.size()])
            m_Buffer += c;
        else
            m_Buffer.assign(c == '<' ? 1 : 0, '<');
        return;
    }
    m_Buffer += c;
    if (m_Buffer.ends_with(bhd::kEnd))
    {
        // A moved-from string has no specified content, so the clear that follows is needed before
        // the next start tag can be matched.
        const std::string document = std::move(m_Buffer);
        m_Buffer.clear();
        ParseReply(document);
        return;
    }
    // The end tag is tested first, so a document that is completed by the very byte that reaches
    // the limit is still parsed.
    if (m_Buffer.size() >= kReceiveLimit)
    {
        TraceText("\v" + display_support::ItemName(*this) + " - BarcoHydra: reply longer than " +
                      std::to_string(kReceiveLimit) + " bytes dropped\v",
                  bhd::kErrorColour);
        m_Buffer.clear();
    }
}

void CSerial_UMD_BarcoHydra::ParseReply(const std::string& document)
{
    // Any complete document counts as a sign of life, even one that names no module.
    m_bReplySeen = true;
    ReportCommState(true);
    const std::string text = display_support::FromUtf8OrAnsi(document);
    if (IsTraceOn())
        TraceText("\v" + display_support::ItemName(*this) + " - BarcoHydra: " + text + "\v", bhd::kReceivedColour);
    // The converted text is parsed, not the received bytes, since ParseModule tells pugixml to
    // read UTF-8.
    const std::string module = ParseModule(text);
    // Without the comparison each answer to the regular poll would send all the sources again.
    if (module.empty() || module == m_Module)
        return;
    m_Module = module;
    RequestRefresh();
}

bool CSerial_UMD_BarcoHydra::ReloadSettings()
{
    // The item's write lock is held over both the base reset and the request. The learnt module is
    // kept, so sources need not wait for a new reply.
    CxLockGuard hold(&GetItemLock(), CxLockGuard::eLockWrite);
    CSerial_UMD_LabelEntries::ReloadSettings();
    SendStatusRequest();
    return true;
}

void CSerial_UMD_BarcoHydra::OnDocumentAttached()
{
    CSerial_UMD_LabelEntries::OnDocumentAttached();
    m_bReplySeen = false;
}

void CSerial_UMD_BarcoHydra::ReadDriverSettings()
{
    m_bSlow = false;
    GetSettingBool("Slow", m_bSlow);
}

void CSerial_UMD_BarcoHydra::TickTimers(uint32_t elapsedMs)
{
    if (!CountDownTimeout(m_PollCountdown, elapsedMs))
        return;
    m_PollCountdown = kPollMs;
    SendStatusRequest();
    if (m_bReplySeen)
        m_bReplySeen = false;
    else
        ReportCommState(false);
}

void CSerial_UMD_BarcoHydra::UpdateEntries()
{
    ShowEntries([](const CmSignal& signal) { return signal.GetSourceLabel(0, 1, false); }, true);
}

void CSerial_UMD_BarcoHydra::SendNext(uint32_t elapsedMs)
{
    // The result is not needed, because the delay is not rearmed: once it is 0, each call may send
    // one entry.
    CountDownTimeout(m_SendDelay, elapsedMs);
    // Returning before TakeNextChanged leaves the changed entries marked, so they go out when the
    // module becomes known.
    if (m_SendDelay != 0 || m_Module.empty())
        return;
    int32_t n = 0;
    if (const SEntry* entry = TakeNextChanged(n))
        WriteTraced(BuildSource(m_Module, n, entry->displayText, entry->tally));
}

void CSerial_UMD_BarcoHydra::SendStatusRequest() { WriteTraced(BuildStatusRequest()); }

void CSerial_UMD_BarcoHydra::WriteTraced(const std::string& document)
{
    // The device gets the converted bytes and their length, while the trace shows the document
    // before conversion.
    const std::string bytes = display_support::ToAnsi(document);
    Write(bytes.data(), bytes.size());
    if (IsTraceOn())
        TraceText("\v" + display_support::ItemName(*this) + " - BarcoHydra: " + document + "\v", bhd::kSentColour);
}
