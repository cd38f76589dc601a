/*
 * Holds two process-wide lists, the view factories by class name and the views alive, and the base
 * behaviour of a view. CreateView picks a factory, makes the view and attaches it to document and
 * frame. Constructor and destructor keep the list of live views current, and
 * UpdateDocumentViewsNow uses it to pass an update on to the views of one document.
 */
#include "ui/views/view.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace view_registry {

// A static inside the function is built on first use, so registering works even during another
// file's static initialisation.
std::map<std::string, ViewFactory>& Factories()
{
    static std::map<std::string, ViewFactory> factories;
    return factories;
}

/// The views alive, in creation order (user-interface thread only).
std::vector<CView*>& Views()
{
    static std::vector<CView*> views;
    return views;
}

/// Shows the class of a view that no area has registered yet.
class CView_NotBuilt final : public CView
{
public:
    explicit CView_NotBuilt(const std::string& viewClass)
    {
        auto* layout = new QVBoxLayout(this);
        auto* label = new QLabel(QString::fromStdString(viewClass + " is not built yet"), this);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
};

}  // namespace view_registry

// The view is listed at once, but its document is null until Attach, so GetDocumentViews can't
// find it by document before that. Derived constructors can't use GetDocument() or
// GetParentFrame() yet either.
CView::CView()
{
    view_registry::Views().push_back(this);
}

CView::~CView()
{
    auto& views = view_registry::Views();
    views.erase(std::remove(views.begin(), views.end(), this), views.end());
}

void CView::Attach(const std::string& viewClass, CMatrix_Document* document, CFloatingWnd* frame,
                   CMatrix_Component* subject)
{
    m_ViewClass = viewClass;
    m_Document = document;
    m_Frame = frame;
    m_Subject = subject;
}

void CView::OnInitialUpdate()
{
    // A class that overrides only OnUpdate gets its first fill through this call. One that
    // overrides OnInitialUpdate, as CView_TimerList does, must do its own.
    OnUpdate(nullptr, 0, nullptr);
}

void CView::OnUpdate(CView*, int32_t, CObject*) {}

bool CView::FindNext(CFindReplaceDialog&)
{
    return false;
}

bool CView::RunOwnFind()
{
    return false;
}

bool CView::CanClose()
{
    return true;
}

void CView::SetTab(int32_t) {}
void CView::SelectTopTab(int32_t) {}
void CView::SelectBottomTab(int32_t) {}

intptr_t CView::OnUserMessage(uint64_t, int64_t)
{
    return 1;
}

void RegisterViewClass(const std::string& viewClass, ViewFactory factory)
{
    view_registry::Factories()[viewClass] = std::move(factory);
}

void UnregisterViewClass(const std::string& viewClass)
{
    view_registry::Factories().erase(viewClass);
}

bool IsViewClassRegistered(const std::string& viewClass)
{
    return view_registry::Factories().count(viewClass) != 0;
}

CView* CreateView(const std::string& viewClass, const CCreateContext& context, CFloatingWnd* frame)
{
    const auto& factories = view_registry::Factories();
    const auto it = factories.find(viewClass);
    // Calling an empty std::function would throw, so it is tested first. An unknown name, an empty
    // factory and a factory returning null all end in the "not built" view.
    CView* view = it != factories.end() && it->second ? it->second() : nullptr;
    if (!view)
        view = new view_registry::CView_NotBuilt(viewClass);
    view->Attach(viewClass, context.document, frame, context.subject);
    return view;
}

std::vector<CView*> GetDocumentViews(const CMatrix_Document* document)
{
    std::vector<CView*> views;
    for (CView* view : view_registry::Views())
        if (view->GetDocument() == document)
            views.push_back(view);
    return views;
}

namespace view_registry {
std::function<void(int32_t, CObject*)>& ViewUpdateObserver()
{
    static std::function<void(int32_t, CObject*)> observer;
    return observer;
}
}  // namespace view_registry

void SetViewUpdateObserver(std::function<void(int32_t hint, CObject* object)> observer)
{
    view_registry::ViewUpdateObserver() = std::move(observer);
}

void UpdateDocumentViewsNow(CMatrix_Document* document, CView* sender, int32_t hint, CObject* object)
{
    // The observer is told first and is not subject to the sender check.
    if (const auto& observer = view_registry::ViewUpdateObserver())
        observer(hint, object);
    // Guarded copies: an update may open or close views.
    std::vector<QPointer<CView>> views;
    for (CView* view : GetDocumentViews(document))
        views.emplace_back(view);
    // A QPointer turns null when its view is deleted, so a view closed by an earlier update is
    // skipped. Views opened meanwhile are not in the copy and don't get this hint.
    for (const QPointer<CView>& view : views)
        if (view && view != sender)
            view->OnUpdate(sender, hint, object);
}
