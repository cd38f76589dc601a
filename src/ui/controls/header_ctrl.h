// CHeaderCtrlEx: the header of the editor's sortable lists; it draws its sections itself and
// marks the sorted column with an etched triangle (up: ascending, down: descending).
// CImageListEx: the editor's image list, a strip of equally wide images from one of the
// editor's bitmaps (transparent where the mask colour is, or by alpha for 32-bit pictures),
// with the tool-bar commands of the same id to look an image up by command.
#pragma once

#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <cstdint>
#include <optional>
#include <vector>

#include "ui/controls/header_rules.h"

class CHeaderCtrlEx final : public QHeaderView
{
public:
    explicit CHeaderCtrlEx(QWidget* parent = nullptr);

    void SetSortColumn(int column, bool ascending);
    /// The view's sort integer: column, bit 31 for descending.
    void SetSortKey(uint32_t key);
    SSortKey GetSortKey() const { return {m_SortColumn, m_Ascending}; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    bool m_Ascending = true;
    int m_SortColumn = -1;
};

/// The default mask colour: RGB(0, 128, 128) (0x808000 as the window system writes it).
inline constexpr QRgb kImageMaskColour = 0xFF008080;

class CImageListEx
{
public:
    /// Cuts `bitmap` into images `width` wide; a bitmap with alpha keeps it, any other becomes
    /// transparent where it has `mask`. False for a null bitmap or a width that fits no image.
    bool CreateFromImage(const QImage& bitmap, int width, QRgb mask = kImageMaskColour);
    /// The same from the editor's bitmap `id`, with the tool bar of that id as command table;
    /// false when the bitmap is unknown, or (images kept) when there is no such tool bar.
    bool CreateFromBitmap(int id, int width, QRgb mask = kImageMaskColour);
    int GetImageCount() const { return static_cast<int>(m_Images.size()); }
    const QPixmap& GetImage(int index) const { return m_Images.at(static_cast<size_t>(index)); }
    int IndexOfCommand(uint32_t command) const;
    /// Draws the image of `command` at `point`; false when the command table does not hold it.
    bool DrawByCommand(QPainter& painter, uint32_t command, const QPoint& point) const;
    const std::vector<uint16_t>& GetCommands() const { return m_Commands; }

private:
    std::vector<QPixmap> m_Images;
    std::vector<uint16_t> m_Commands;
};

/// The editor's own bitmaps by resource number: 328 (the lists' 18-pixel pictures), 392 (the
/// sheet list's 22-pixel picture), 471 (the views list's 22-pixel picture), 511 (the timer list's 26-pixel pictures), 646 (the boxing
/// window's 18-pixel tab picture), 652 (the boxing trees' 18-pixel pictures), 557 (the drop button's clear symbol and its
/// pressed form, 32 x 16, alpha) and 598 (the server status lights, 10 x 14 pixels on the mask
/// colour); null for another number.
QImage LoadEditorBitmap(int id);

/// Picture `index` of the lists' bitmap (328, 18 pixels wide, unless told), cut once; null for
/// an index it does not hold.
QIcon ListPicture(int index, int bitmap = 328, int width = 18);
