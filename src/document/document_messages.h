// Messages the configuration document shows to the user, and the seam through which they go.
//
// The user-interface thread is reached through an installable sink; without one (headless, tests)
// a message is written to the trace, so that nothing ever waits for a person.
#pragma once

#include <string>
#include <string_view>

/// printf-style formatting for the document's own texts (never with outside text as format).
std::string FormatDocumentText(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Icon of a message box.
enum EDocumentMessageIcon : int
{
    eeDocumentMessage_Information = 0,
    eeDocumentMessage_Warning = 1,
    eeDocumentMessage_Error = 2,
};

/// Receives every message box of the document (text already formatted).
using DocumentMessageSink = void (*)(const std::string& text, EDocumentMessageIcon icon);

/// Installs the sink (nullptr: trace only) and returns the one installed before.
DocumentMessageSink SetDocumentMessageSink(DocumentMessageSink sink);

/// Shows a message through the sink, or traces it.
void ShowDocumentMessage(const std::string& text, EDocumentMessageIcon icon);

/// Answers of a Yes/No/Cancel question.
enum class EDocumentAnswer
{
    Yes,
    No,
    Cancel,
};

/// Asks a Yes/No/Cancel question of the user interface and returns the answer (where nobody can
/// answer, `unattended`).
using DocumentQuestionSink = EDocumentAnswer (*)(const std::string& text, EDocumentAnswer unattended);

/// Installs the sink (nullptr: none) and returns the one installed before.
DocumentQuestionSink SetDocumentQuestionSink(DocumentQuestionSink sink);

/// Asks through the sink; without one the unattended answer is taken at once and the question
/// with its answer goes to the trace and the daily log.
EDocumentAnswer AskDocumentQuestion(const std::string& text, EDocumentAnswer unattended);

/// String 487: scheduled events of a build before 582 must be converted or removed.
extern const char* const kStringConvertScheduledEvents;

/// String 138: the file was written by a version too old for this one.
extern const char* const kStringFileTooOld;
/// String 171 (format with the build text): the file holds objects no longer supported.
extern const char* const kStringObsoleteObjects;

/// Shows string 171 with `buildText` for %s and the error icon, then raises the archive's
/// bad-schema exception. Does not return.
[[noreturn]] void ShowObsoleteObjectsError(std::string_view buildText);

/// Shows string 138 with the error icon, then raises the archive's bad-schema exception.
[[noreturn]] void ShowFileTooOldError();
