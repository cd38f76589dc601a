// The dialogs of the monitor wall and display editors. They collect values; their openers write
// them back:
//   CDialog_NewMonitorDisplay ("New Monitor Display"): the display a place of a wall shows, one
//     of the displays no place holds or a new one with a typed two-digit hexadecimal number;
//   CDialog_ModifyMonitorDisplayItem ("Modify Segment"): text, font, orientation, inverted and
//     special of one segment of an SD display;
//   CDialog_ModifyMonitorDisplayItem_HD ("Modify Segment"): the same for an HD display, with
//     baseline, usage, tally and the text colour.
#pragma once

#include <QDialog>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/color.h"
#include "ui/dialogs/objects/monitor_wall_dialog_rules.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class CControl_ColorButton;
class CMatrix;
class CMonitorDisplay;
class CMonitorWall;
class CMonitorWall_Display;

class CDialog_NewMonitorDisplay final : public QDialog
{
public:
    CDialog_NewMonitorDisplay(CMatrix& root, CMonitorWall& wall, CMonitorWall_Display* place, QWidget* parent = nullptr);

    /// After OK: the display chosen from the list (null: a new one), the typed number (-1 invalid).
    CMonitorDisplay* m_Chosen = nullptr;
    int32_t m_Number = -1;

    int DoModal();
    void OnInitDialog();
    void OnSelectionChanged();
    void OnNumberChanged();

    QLineEdit* NumberEdit() const { return m_NumberEdit; }
    QComboBox* Displays() const { return m_Displays; }
    QPushButton* OkButton() const { return m_Ok; }

private:
    CMatrix& m_Root;
    CMonitorWall& m_Wall;
    CMonitorWall_Display* m_Place;
    std::vector<monitor_wall_dialog::SDisplayChoice> m_Choices;
    QLineEdit* m_NumberEdit;
    QComboBox* m_Displays;
    QPushButton* m_Ok;
};

class CDialog_ModifyMonitorDisplayItem final : public QDialog
{
public:
    explicit CDialog_ModifyMonitorDisplayItem(QWidget* parent = nullptr);

    int m_Orientation = monitor_wall_dialog::eCentered;
    bool m_Inverted = false;
    int m_Font = 0;
    std::string m_Text;
    /// Shown in 1363, filled by the opener: the bound component's name in double quotes.
    std::string m_Caption;
    /// 0 "Text / Target-Text", 1 "Time".
    int m_Special = 0;

    int DoModal();
    void OnInitDialog();
    void done(int result) override;
    /// The segment's flags with the dialog's font, inverted and orientation bits.
    uint32_t ApplyToFlags(uint32_t flags) const
    {
        return monitor_wall_dialog::ReplaceSegmentFlags(flags, m_Font, m_Inverted, m_Orientation);
    }

    QLineEdit* TextEdit() const { return m_TextEdit; }
    QButtonGroup* FontGroup() const { return m_FontGroup; }
    QButtonGroup* OrientationGroup() const { return m_OrientationGroup; }
    QButtonGroup* SpecialGroup() const { return m_SpecialGroup; }
    QCheckBox* InvertedBox() const { return m_InvertedBox; }

private:
    QLabel* m_CaptionLabel;
    QLineEdit* m_TextEdit;
    QButtonGroup* m_FontGroup;
    QButtonGroup* m_OrientationGroup;
    QButtonGroup* m_SpecialGroup;
    QCheckBox* m_InvertedBox;
};

class CDialog_ModifyMonitorDisplayItem_HD final : public QDialog
{
public:
    explicit CDialog_ModifyMonitorDisplayItem_HD(QWidget* parent = nullptr);

    /// "+3" .. "-3": index 3 is "0".
    int m_Baseline = 3;
    /// "5 Pixel", "7 Pixel", "10 Pixel", "16 Pixel".
    int m_Font = 1;
    std::string m_Text;
    /// "Left", "Right", "Center".
    int m_Orientation = 0;
    /// -1 none; "Text", "Time", "Peak Meter", "Special".
    int m_Usage = -1;
    /// -1 none; the four tally kinds.
    int m_Tally = -1;
    /// Green text on black, opaque (the palette colours carry 0xFF in their top byte too).
    ColorPair m_Colors{0xFF00D030, 0xFF000000};

    int DoModal();
    void OnInitDialog();
    void done(int result) override;

    const std::vector<uint32_t>& Palette() const { return m_Palette; }
    QComboBox* BaselineBox() const { return m_BaselineBox; }
    QComboBox* FontBox() const { return m_FontBox; }
    QComboBox* OrientationBox() const { return m_OrientationBox; }
    QComboBox* UsageBox() const { return m_UsageBox; }
    QComboBox* TallyBox() const { return m_TallyBox; }
    QLineEdit* TextEdit() const { return m_TextEdit; }
    CControl_ColorButton* ColorButton() const { return m_ColorButton; }

private:
    std::vector<uint32_t> m_Palette;
    QComboBox* m_BaselineBox;
    QComboBox* m_FontBox;
    QComboBox* m_OrientationBox;
    QComboBox* m_UsageBox;
    QComboBox* m_TallyBox;
    QLineEdit* m_TextEdit;
    CControl_ColorButton* m_ColorButton;
};
