// The property box's window: drags over its frame reach the current page in page coordinates.
#include "ui/panel_editor/properties/object_properties.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "app/editor/editor_test_support.h"

namespace {

TEST(ObjectPropertiesBoxTest, ADragOverTheBoxReachesTheCurrentPageInPageCoordinates)
{
    editor_test::App();
    const QWidgetList before = QApplication::topLevelWidgets();
    CDialog_ObjectProperties* box = CDialog_ObjectProperties::Get(true);
    ASSERT_NE(box, nullptr);
    CDialog_ObjectProperty_Base* page = box->GetCurrentPage();
    ASSERT_NE(page, nullptr) << "the \"No Selection\" page";
    ASSERT_GT(page->pos().y(), 0) << "below the tab row";
    auto* field = new QLabel("Signal:", page);
    field->setGeometry(10, 10, 60, 20);
    const QPoint onField = page->pos() + QPoint(20, 15);  // box coordinates
    EXPECT_EQ(box->OnDragEnter(nullptr, {}, onField), 0u);
    EXPECT_EQ(box->OnDragOver(nullptr, {}, onField), 0u) << "a label takes nothing";
    EXPECT_EQ(page->HoverChild(), field) << "the page found its child under the converted point";
    EXPECT_EQ(box->OnDragOver(nullptr, {}, QPoint(20, 15)), 0u);
    EXPECT_NE(page->HoverChild(), field) << "the box's own point is not the page's";
    EXPECT_FALSE(box->OnDrop(nullptr, 1, onField));
    box->OnDragLeave();
    EXPECT_EQ(page->HoverChild(), nullptr);
    CDialog_ObjectProperties::Destroy();
    EXPECT_EQ(CDialog_ObjectProperties::Get(false), nullptr);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), before.size());
}

}  // namespace
