#include "document/document_messages.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "core/archive.h"
#include "core/trace.h"

namespace {

std::atomic<DocumentMessageSink> g_MessageSink{nullptr};

}  // namespace

std::string FormatDocumentText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0)
    {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(length));
    }
    va_end(args);
    return text;
}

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
