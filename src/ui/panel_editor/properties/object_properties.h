// CDialog_ObjectProperties: the one floating property box (caption "Properties"): one tab per
// property page the selected object lists, each page made once per class and kept; the box
// grows to its largest page and never shrinks; it stays on the tab the user chose last; a pin
// keeps it visible with "No Selection" when nothing is selected. Its position and pin are kept
// in the profile ("Settings" / "Property Box").
//
// The box holds plain pointers to its owner view and object; it clears itself when a view
// update names the object (or its key, page or panel) as going away.
//
// CDialog_ObjectProperty_Base: the page base ("No Selection" on its own); a page class that is
// not built yet is shown as a base page naming its class. Pages take component drops (their drop
// fields); the box hands drags over its frame to the current page.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QTabBar>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/dialogs/objects/drop_target_dialog.h"

class CMatrix_Component;
class CControl_TransparentBitmapButton;
class CObject;
class CView;

class CDialog_ObjectProperty_Base : public CPropertyPageDropTarget
{
    Q_OBJECT

public:
    /// `pageClass` empty: the "No Selection" page; else a page class that is not built yet.
    CDialog_ObjectProperty_Base(QWidget* parent, std::string pageClass);
    const std::string& GetPageClass() const { return m_PageClass; }
    void SetObject(CMatrix_Component* object);
    CMatrix_Component* GetObject() const { return m_Object; }
    virtual void UpdatePage();
    virtual void OnSetObject() {}

protected:
    /// A built page of `pageClass`: its own controls, no text.
    struct SBuilt
    {
    };
    CDialog_ObjectProperty_Base(QWidget* parent, std::string pageClass, SBuilt);

private:
    std::string m_PageClass;
    CMatrix_Component* m_Object = nullptr;
    QLabel* m_Text = nullptr;
};

class CDialog_ObjectProperties final : public CDialogDropTarget
{
    Q_OBJECT

public:
    static constexpr char kProfileEntry[] = "Property Box";

    CDialog_ObjectProperties();
    ~CDialog_ObjectProperties() override;

    /// The box of the process, made when `create` and none exists.
    static CDialog_ObjectProperties* Get(bool create);
    /// Destroys the box (the configuration closes).
    static void Destroy();

    void SetObject(CView* view, CMatrix_Component* object);
    CMatrix_Component* GetObject() const { return m_Object; }
    CView* GetOwnerView() const { return m_Owner; }
    /// Shows the first listed page and brings the box forward (nothing without pages).
    void ShowFirstPage();
    /// Reloads the listed pages when `component` is the edited object.
    void OnObjectChanged(CMatrix_Component* component);
    /// A view update: the object going away clears the box.
    void OnViewUpdate(int32_t hint, CObject* object);

    /// The titles of the tabs shown, in order.
    std::vector<std::string> GetTabTitles() const;
    /// The page classes shown, in tab order.
    std::vector<std::string> GetShownPageClasses() const;
    CDialog_ObjectProperty_Base* GetCurrentPage() const { return m_Current; }
    QTabBar* GetTabBar() const { return m_Tabs; }
    bool IsPinned() const { return m_Pinned; }
    /// The pin's state, as a click on the pin sets it (stored in the profile).
    void SetPinned(bool pinned);
    CControl_TransparentBitmapButton* GetPinButton() const { return m_Pin; }
    /// The page of a class, made on first request.
    CDialog_ObjectProperty_Base* GetPage(const std::string& pageClass);
    size_t GetPageCount() const { return m_Pages.size(); }

    /// Drags over the box's own area go to the current page, the point in page coordinates
    /// (so a page's drop fields work when the drag enters over the frame); none without a page.
    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;

protected:
    void moveEvent(QMoveEvent* event) override;

private:
    void OnTabChanged(int index);
    void HidePages();
    void ShowNothing();
    void SavePlacement();
    void LoadPlacement();
    void GrowTo(QWidget& page);

    CView* m_Owner = nullptr;
    CMatrix_Component* m_Object = nullptr;
    std::map<std::string, CDialog_ObjectProperty_Base*> m_Pages;
    std::vector<CDialog_ObjectProperty_Base*> m_Shown;
    QTabBar* m_Tabs = nullptr;
    CControl_TransparentBitmapButton* m_Pin = nullptr;
    CDialog_ObjectProperty_Base* m_NoSelection = nullptr;
    CDialog_ObjectProperty_Base* m_Current = nullptr;
    CDialog_ObjectProperty_Base* m_LastChosen = nullptr;
    bool m_Pinned = false;
    bool m_Filling = false;
};

/// Makes a built page of a class as a child of the box.
using ObjectPropertyPageFactory = std::function<CDialog_ObjectProperty_Base*(QWidget* parent)>;
/// Registers the page of a class (the box makes every other class as a "not built yet" page).
void RegisterObjectPropertyPage(const std::string& pageClass, ObjectPropertyPageFactory factory);
/// Whether a page class is registered.
bool IsObjectPropertyPageBuilt(const std::string& pageClass);
/// Registers every built property page (the editor's start-up; repeating it changes nothing).
void RegisterObjectPropertyPages();

/// Hands the box the object a view selected (null: nothing; only the owner view clears).
void ShowObjectProperties(CView* view, CMatrix_Component* object);
/// The view's Properties command: the box shows the object's pages, on the first, in front.
void OpenObjectProperties(CView* view, CMatrix_Component* object);
/// The object changed elsewhere: the box reloads when it shows it.
void RefreshObjectProperties(CMatrix_Component* component);
