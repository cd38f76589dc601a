// "Tally Map Calculator": a tally map value composed from its named parts (the TSL 3.1 tally bit,
// the colours of left tally, text and right tally, the brightness). The bit rules are
// UnpackTallyMap / PackTallyMap; OK replaces the whole value.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QPoint>

#include <array>
#include <cstdint>

class CDialog_TallyMapCalculator final : public QDialog
{
    Q_OBJECT
public:
    /// Placed at `position` (global), for calculator mode 0, 1 or 2.
    CDialog_TallyMapCalculator(QWidget* parent, QPoint position, int mode, uint32_t value);

    uint32_t GetValue() const { return m_Value; }
    /// 0 tally, 1 left, 2 text, 3 right, 4 brightness.
    QComboBox* Box(int index) const { return m_Boxes[static_cast<size_t>(index)]; }

    void accept() override;

private:
    int m_Mode;
    uint32_t m_Value;
    std::array<QComboBox*, 5> m_Boxes{};
};
