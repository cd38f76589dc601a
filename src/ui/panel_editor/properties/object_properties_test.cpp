/*
 * Drives the property box as live widgets: its pin button and its forwarding of drags to the
 * current page. The pin tests share a fixture that makes the one box of the process through
 * Get(true) and removes it through Destroy, so each test starts with a fresh, unpinned box. They
 * set the pin from the box or by a click, send pointer events by hand, and compare both the
 * button's chosen picture and its drawn pixels. The drag test makes and destroys the box itself,
 * because it also counts the top-level windows left behind.
 */
#include "ui/panel_editor/properties/object_properties.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QTest>

#include "app/editor/editor_test_support.h"
#include "ui/controls/picture_buttons.h"
#include "ui/controls/program_icons.h"
#include "ui/controls/snapshot_test_support.h"

namespace object_properties_test {

/// The property box of the process, shown, destroyed again at the end.
class PropertyBoxPinTest : public ::testing::Test
{
protected:
    PropertyBoxPinTest()
    {
        // The application has to exist before the first widget is made, so this comes ahead of
        // Get.
        editor_test::App();
        m_Box = CDialog_ObjectProperties::Get(true);
        m_Box->show();
    }
    ~PropertyBoxPinTest() override
    {
        CDialog_ObjectProperties::Destroy();
        editor_test::Drain();
    }
    // Sends the enter or leave event straight to the pin. sendEvent returns after delivery, so the
    // button's state can be checked at once, and no real pointer is needed.
    void Hover(bool over)
    {
        CControl_TransparentBitmapButton* pin = m_Box->GetPinButton();
        if (over)
        {
            const QPointF at(10, 10);
            QEnterEvent enter(at, at, pin->mapToGlobal(at));
            QCoreApplication::sendEvent(pin, &enter);
        }
        else
        {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(pin, &leave);
        }
    }

    // Borrowed: Get makes the box and Destroy deletes it.
    CDialog_ObjectProperties* m_Box = nullptr;
};

TEST_F(PropertyBoxPinTest, ThePinShowsItsPicturePerStateWithTheMaskColourAsTheButtonFace)
{
    CControl_TransparentBitmapButton* pin = m_Box->GetPinButton();
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->geometry(), QRect(4, 4, 21, 20)) << "at (4, 4), sized to its pictures";
    const QImage up = LoadBitmapResource(kBitmapPinUp);
    const QImage down = LoadBitmapResource(kBitmapPinDown);
    const QImage hover = LoadBitmapResource(kBitmapPinHover);
    for (const QImage* picture : {&up, &down, &hover})
        EXPECT_EQ(picture->size(), QSize(21, 20));
    EXPECT_NE(up, down);
    EXPECT_NE(up, hover);
    EXPECT_NE(down, hover);

    struct SCase
    {
        const char* name;
        bool pinned;
        bool hovered;
        // Refers to one of the three images loaded above, which outlive the table.
        const QImage& picture;
    };
    const SCase cases[] = {
        {"up", false, false, up},
        {"pinned", true, false, down},
        {"hover", false, true, hover},
        {"pinned under the pointer", true, true, down},
        {"up again after the pointer left", false, false, up},
    };
    const QRgb face = pin->palette().color(QPalette::Button).rgb();
    // If the face had the mask colour itself, the pixel check below could not tell a replaced
    // pixel from an untouched one.
    ASSERT_NE(face | 0xFF000000u, kBitmapMaskColour);
    for (const SCase& c : cases)
    {
        // The cases run in order on one box, so the last one really leaves a pin that was hovered
        // and pinned before.
        m_Box->SetPinned(c.pinned);
        Hover(c.hovered);
        EXPECT_EQ(m_Box->IsPinned(), c.pinned) << c.name;
        EXPECT_EQ(pin->IsToggled(), c.pinned) << c.name;
        EXPECT_EQ(pin->CurrentBitmap(), c.picture) << c.name;
        // On screen: the picture, with the button face wherever it has the mask colour.
        const QImage shown = pin->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), c.picture.size()) << c.name;
        int masked = 0;
        int wrong = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
            {
                // The alpha byte is forced to opaque on both sides, so only the colour is
                // compared.
                const QRgb drawn = c.picture.pixel(x, y) | 0xFF000000u;
                const bool mask = drawn == kBitmapMaskColour;
                masked += mask ? 1 : 0;
                if ((shown.pixel(x, y) | 0xFF000000u) != (mask ? (face | 0xFF000000u) : drawn))
                    ++wrong;
            }
        // Of the 420 pixels more than 210 must be masked; without this a picture with no mask
        // colour would pass the pixel check and prove nothing.
        EXPECT_GT(masked, 21 * 20 / 2) << c.name << ": most of the picture is the button face";
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

TEST_F(PropertyBoxPinTest, AClickReleasedOverThePinTogglesThePinFlag)
{
    CControl_TransparentBitmapButton* pin = m_Box->GetPinButton();
    ASSERT_FALSE(m_Box->IsPinned());
    int clicks = 0;
    QObject::connect(pin, &QAbstractButton::clicked, [&clicks] { ++clicks; });
    // The pointer stays over the pin during the clicks, so the "down" picture expected below must
    // win over the hover one.
    Hover(true);
    QTest::mouseClick(pin, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(m_Box->IsPinned());
    EXPECT_EQ(pin->CurrentBitmap(), LoadBitmapResource(kBitmapPinDown));
    QTest::mouseClick(pin, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(m_Box->IsPinned());
    EXPECT_EQ(clicks, 2);
    // Set from the box, the pin changes its look but reports no click.
    m_Box->SetPinned(true);
    EXPECT_TRUE(pin->IsToggled());
    // Still the 2 from the mouse clicks: SetPinned added none.
    EXPECT_EQ(clicks, 2);
}

// Drags over the box's frame reach the current page in page coordinates.
TEST(ObjectPropertiesBoxTest, ADragOverTheBoxReachesTheCurrentPageInPageCoordinates)
{
    editor_test::App();
    // Taken before the box exists, to compare with the windows left after Destroy.
    const QWidgetList before = QApplication::topLevelWidgets();
    CDialog_ObjectProperties* box = CDialog_ObjectProperties::Get(true);
    ASSERT_NE(box, nullptr);
    CDialog_ObjectProperty_Base* page = box->GetCurrentPage();
    ASSERT_NE(page, nullptr) << "the \"No Selection\" page";
    // With the page at the box's top, box and page coordinates would agree in y and the conversion
    // would go untested.
    ASSERT_GT(page->pos().y(), 0) << "below the tab row";
    auto* field = new QLabel("Signal:", page);
    field->setGeometry(10, 10, 60, 20);
    // (20, 15) on the page lies inside the label, which covers 10 to 69 across and 10 to 29 down.
    const QPoint onField = page->pos() + QPoint(20, 15);  // box coordinates
    EXPECT_EQ(box->OnDragEnter(nullptr, {}, onField), 0u);
    EXPECT_EQ(box->OnDragOver(nullptr, {}, onField), 0u) << "a label takes nothing";
    EXPECT_EQ(page->HoverChild(), field) << "the page found its child under the converted point";
    // The same numbers without the page's offset: read as box coordinates they name a point higher
    // on the page, off the label.
    EXPECT_EQ(box->OnDragOver(nullptr, {}, QPoint(20, 15)), 0u);
    EXPECT_NE(page->HoverChild(), field) << "the box's own point is not the page's";
    EXPECT_FALSE(box->OnDrop(nullptr, 1, onField));
    box->OnDragLeave();
    EXPECT_EQ(page->HoverChild(), nullptr);
    CDialog_ObjectProperties::Destroy();
    // Get(false) reports the box without making a new one.
    EXPECT_EQ(CDialog_ObjectProperties::Get(false), nullptr);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), before.size());
}

}  // namespace object_properties_test
