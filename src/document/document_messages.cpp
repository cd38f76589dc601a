/*
 * Sends the document's messages and questions to two replaceable sinks, and falls back to the
 * trace when a slot holds null. Each slot is atomic and each call loads it once, so the pointer
 * that was tested is the one called even if another thread swaps the sink meanwhile. The two
 * load-error helpers report through the same message path and then throw, so the text has gone out
 * before the caller's stack unwinds.
 */
#include "document/document_messages.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "core/archive.h"
#include "core/seam_registry.h"
#include "core/trace.h"
#include "model/request_seam.h"

namespace {

std::atomic<DocumentMessageSink> g_MessageSink{nullptr};
std::atomic<DocumentQuestionSink> g_QuestionSink{nullptr};

const char* DocumentAnswerName(EDocumentAnswer answer)
{
    switch (answer)
    {
    case EDocumentAnswer::Yes: return "Yes";
    case EDocumentAnswer::No: return "No";
    // Takes Cancel and also a value outside the enumeration, so the result is never null.
    default: return "Cancel";
    }
}

}  // namespace

std::string FormatDocumentText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The measuring pass uses up the list it is given, so it gets a copy and `args` still stands
    // at the first argument for the writing pass.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    // Zero means an empty result and a negative length a formatting error; both return an empty
    // string.
    if (length > 0)
    {
        // vsnprintf also writes a terminating null, so a text of 3 characters needs a buffer of 4
        // and is then cut back to 3.
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(length));
    }
    va_end(args);
    return text;
}

// The swap is one atomic step, so the returned pointer is exactly the sink this call replaced and
// can be handed back later to restore it.
DocumentQuestionSink SetDocumentQuestionSink(DocumentQuestionSink sink) { return g_QuestionSink.exchange(sink); }

EDocumentAnswer AskDocumentQuestion(const std::string& text, EDocumentAnswer unattended)
{
    if (DocumentQuestionSink sink = g_QuestionSink.load())
        return sink(text, unattended);
    // The answer is put into the text, for example "Convert? [answered Cancel: nobody to ask]", so
    // the trace and the log show which way an unattended run went.
    const std::string line = text + " [answered " + DocumentAnswerName(unattended) + ": nobody to ask]";
    TraceText("\v" + line + "\v", 'C');
    PostInformationLine(line);
    return unattended;
}

const char* const kStringConvertScheduledEvents =
    "WARNING: The loading configuration has Scheduled Events associated with it that have been created with an "
    "older Morvantis (pre B0582). These events will have to be converted or removed in order to use the new "
    "version of the Morvantis. \n\nPress YES if you want to convert the events and save the current "
    "configuration under the same name.\nPress NO if you want to remove all events and save the current "
    "configuration under the same name.\nPress CANCEL if you are not sure and don't want any changes to be "
    "performed.";

const char* const kStringFileTooOld =
    "Die Datei die Sie zu laden versuchen wurde mit einer Version von Morvantis geschrieben die zu alt "
    "ist.\nBitte laden und Speichern Sie diese Datei mit der Morvantis Version 3.6.5 und laden Sie sie "
    "dann wieder mit dieser Version.";

const char* const kStringObsoleteObjects =
    "Die Datei die Sie zu laden versuchen, enth\xC3\xA4lt Objekte die nicht mehr unterst\xC3\xBCtzt werden. "
    "\nBitte laden diese Datei mit Build %s und speichern Sie diese Konfiguration dann wieder.\nSie "
    "sollten dann in der Lage sein diese mit der aktuellen Software Version laden zu k\xC3\xB6nnen.";

DocumentMessageSink SetDocumentMessageSink(DocumentMessageSink sink) { return g_MessageSink.exchange(sink); }

void ShowDocumentMessage(const std::string& text, EDocumentMessageIcon icon)
{
    if (DocumentMessageSink sink = g_MessageSink.load())
    {
        sink(text, icon);
        return;
    }
    // Headless: the text goes to the trace (never used as a format).
    TraceText("\v" + text + "\v", icon == eeDocumentMessage_Error ? 'R' : 'G');
}

[[noreturn]] void ShowObsoleteObjectsError(std::string_view buildText)
{
    std::string text = kStringObsoleteObjects;
    // The placeholder is replaced as plain text, so percent signs inside `buildText` stay literal.
    // Only the first one is filled in, and a text without one is shown unchanged.
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, buildText);
    ShowDocumentMessage(text, eeDocumentMessage_Error);
    throw CArchiveException(CArchiveException::badSchema);
}

[[noreturn]] void ShowFileTooOldError()
{
    ShowDocumentMessage(kStringFileTooOld, eeDocumentMessage_Error);
    throw CArchiveException(CArchiveException::badSchema);
}

MV_SEAM("DocumentMessageSink", g_MessageSink);
MV_SEAM("DocumentQuestionSink", g_QuestionSink);
