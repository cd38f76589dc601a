#pragma once

// Test-only helpers of the editor's tests: one QApplication for the test program (offscreen),
// a view that records what the frames ask of it, registered under every view class the frames
// and templates name, and a published configuration document.

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QWidget>
#include <QtTest/QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/editor/document_templates.h"
#include "app/editor/frame_family.h"
#include "core/test_support.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "model/model_services.h"
#include "ui/controls/find_dialog.h"
#include "ui/views/view.h"

namespace editor_test {

/// The test program's QApplication (made on first use, kept for the process).
inline QApplication& App()
{
    static QApplication* app = [] {
        if (!std::getenv("QT_QPA_PLATFORM"))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "morvantis_editor_tests";
        static char* argv[] = {name, nullptr};
        // The offscreen platform reports every window-manager call it cannot make.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (!text.startsWith("This plugin does not support"))
                std::fprintf(stderr, "Qt %d: %s\n", static_cast<int>(type), text.toLocal8Bit().constData());
        });
        auto* made = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return made;
    }();
    return *app;
}

/// Makes `window` the active window and waits until the platform says so too: the activation
/// the platform reports for a window shown earlier arrives late otherwise, and moves the focus
/// (ending an in-place edit) in the middle of a test.
inline bool ActivateAndWait(QWidget* window)
{
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

/// Runs posted events and deferred deletions.
inline void Drain()
{
    for (int i = 0; i < 3; ++i)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

/// Pumps the editor's events until `done` or the limit (what the event loop does meanwhile);
/// whether `done` came true.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

/// What the test views were asked, by view class.
struct SViewLog
{
    int initialUpdates = 0;
    int updates = 0;
    std::vector<int32_t> hints;
    bool updatedOffThread = false;
    int findNexts = 0;
    std::string lastFind;
    std::vector<int32_t> tabs;
    std::vector<int32_t> topTabs;
    std::vector<int32_t> bottomTabs;
    int userMessages = 0;
};

/// A view that records; its close answer and user-message answer are set per class.
class CTestView final : public CView
{
public:
    static std::map<std::string, SViewLog>& Log()
    {
        static std::map<std::string, SViewLog> log;
        return log;
    }
    static std::set<std::string>& Refusing()
    {
        static std::set<std::string> refusing;
        return refusing;
    }
    static std::vector<std::string>& Shown()
    {
        static std::vector<std::string> shown;
        return shown;
    }

    void OnInitialUpdate() override { ++Log()[GetViewClass()].initialUpdates; }
    void OnUpdate(CView*, int32_t hint, CObject*) override
    {
        SViewLog& log = Log()[GetViewClass()];
        ++log.updates;
        log.hints.push_back(hint);
        log.updatedOffThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
    }
    bool FindNext(CFindReplaceDialog& dialog) override
    {
        SViewLog& log = Log()[GetViewClass()];
        ++log.findNexts;
        log.lastFind = dialog.GetFindString();
        return true;
    }
    bool CanClose() override
    {
        if (!Refusing().count(GetViewClass()))
            return true;
        // As the module tree does: the refusal names string 532.
        Shown().push_back("532");
        return false;
    }
    void SetTab(int32_t p) override { Log()[GetViewClass()].tabs.push_back(p); }
    void SelectTopTab(int32_t p) override { Log()[GetViewClass()].topTabs.push_back(p); }
    void SelectBottomTab(int32_t p) override { Log()[GetViewClass()].bottomTabs.push_back(p); }
    intptr_t OnUserMessage(uint64_t, int64_t) override
    {
        ++Log()[GetViewClass()].userMessages;
        return Refusing().count(GetViewClass()) ? 0 : 1;
    }
};

/// Every view class the templates and the frame family name.
inline std::set<std::string> AllViewClasses()
{
    std::set<std::string> names = {"CView_MatrixHeader", "CView_SignalTargetSourceList", "CView_PanelTree",
                                   "CView_TimelineList"};
    CDocumentTemplates templates;
    templates.Create();
    for (size_t i = 1; i <= CDocumentTemplates::kCount; ++i)
        names.insert(templates.Get(i)->viewClass);
    for (const SFrameFamily& f : GetFrameFamily())
    {
        if (f.leftView)
            names.insert(f.leftView);
        if (f.rightView)
            names.insert(f.rightView);
        names.insert(f.tabViews.begin(), f.tabViews.end());
    }
    return names;
}

/// Test views under every class while it lives; clears the logs.
class ScopedTestViews
{
public:
    ScopedTestViews()
    {
        App();
        CTestView::Log().clear();
        CTestView::Refusing().clear();
        CTestView::Shown().clear();
        for (const std::string& name : AllViewClasses())
            RegisterViewClass(name, [] { return new CTestView; });
        RegisterEditorFrames();
        GetDocumentTemplates().Create();
    }
    ~ScopedTestViews()
    {
        for (const std::string& name : AllViewClasses())
            UnregisterViewClass(name);
    }
};

/// A new, empty configuration, published while it lives.
class ScopedDocument
{
public:
    ScopedDocument() : m_Document(document_test::OptionsFor(m_Folder.Path()))
    {
        SetDocumentServices(document_test::QuietServices());
        InstallModelServices();
        m_Document.OnNewDocument();
    }
    ~ScopedDocument() { m_Document.OnCloseDocument(); }
    CMatrix_Document& Get() { return m_Document; }

private:
    test_support::TempFolder m_Folder;
    CMatrix_Document m_Document;
};

}  // namespace editor_test
