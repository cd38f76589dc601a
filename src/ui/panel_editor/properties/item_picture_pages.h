// CDialog_ObjectProperty_PI_Image: the "Picture" tab of image items: the picture file (chosen
// with "...", copied for the panels), the gadget parameter it follows, border and fill colours
// with the fill's opacity, border thickness, z-order, stretch mode and, for an unstretched
// picture, "dpi adjustment".
// CDialog_ObjectProperty_PI_Map: the "Image Map" tab of image-map items: the map file, chosen
// with "..." and copied for the panels. Rules in item_picture_rules.h.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include "ui/controls/component_drop.h"
#include "ui/controls/picture_buttons.h"
#include "ui/panel_editor/properties/object_properties.h"

class CPanelPageItem_Image;
class CPanelPageItem_Map;

class CDialog_ObjectProperty_PI_Image final : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_PI_Image";
    explicit CDialog_ObjectProperty_PI_Image(QWidget* parent);
    void UpdatePage() override;

    QLineEdit* File() const { return m_File; }
    QPushButton* Browse() const { return m_Browse; }
    CControl_ComponentDrop* Parameter() const { return m_Parameter; }
    CControl_ColorButton* Colors() const { return m_Colors; }
    QSpinBox* Opacity() const { return m_Opacity; }
    QSlider* Slider() const { return m_Slider; }
    QComboBox* BorderThickness() const { return m_Border; }
    QComboBox* ZOrder() const { return m_ZOrder; }
    QComboBox* StretchMode() const { return m_Stretch; }
    QCheckBox* DpiAdjustment() const { return m_Dpi; }

private:
    CPanelPageItem_Image* Item() const;
    template <class Store>
    void Stored(Store store);
    void ChooseFile();

    QLineEdit* m_File = nullptr;
    QPushButton* m_Browse = nullptr;
    CControl_ComponentDrop* m_Parameter = nullptr;
    CControl_ColorButton* m_Colors = nullptr;
    QSpinBox* m_Opacity = nullptr;
    QSlider* m_Slider = nullptr;
    QComboBox* m_Border = nullptr;
    QComboBox* m_ZOrder = nullptr;
    QComboBox* m_Stretch = nullptr;
    QCheckBox* m_Dpi = nullptr;
    bool m_Loading = false;
};

class CDialog_ObjectProperty_PI_Map final : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_PI_Map";
    explicit CDialog_ObjectProperty_PI_Map(QWidget* parent);
    void UpdatePage() override;

    QLineEdit* File() const { return m_File; }
    QPushButton* Browse() const { return m_Browse; }

private:
    CPanelPageItem_Map* Item() const;
    void ChooseFile();

    QLineEdit* m_File = nullptr;
    QPushButton* m_Browse = nullptr;
};
