// The about box (command 57664): a picture of our own with the product family name, the version
// line, the legal notice and the credits painted over it at fixed offsets; and the engine's
// status information window (command 24024).
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <vector>

#include "interconnect/server_status.h"
#include "ui/controls/status_overlay_layout.h"


class CDialog_About final : public QDialog
{
public:
    /// Offsets from the picture's top-left corner.
    static constexpr int kNameX = 300, kNameY = 64;
    static constexpr int kLineX = 295, kLineY = 86;
    static constexpr int kTextX = 302;
    static constexpr int kVersionY = 92, kLegalY = 110;
    static constexpr int kCreditYs[5] = {122, 142, 154, 270, 284};

    explicit CDialog_About(QWidget* parent = nullptr);
    /// Sizes the client area to the picture and centres the box on the desktop.
    void OnInitDialog();
    const QPixmap& GetPicture() const { return m_Picture; }
    /// The picture's top-left corner in client coordinates (centred).
    QPoint PictureOrigin() const;

    /// Bitmap 305, drawn here: 560 x 300 pixels.
    static QPixmap MakePicture();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_Picture;
};

/// The engine status overlay (command 24024): an always-on-top tool window at (8, 64), 800 x 180,
/// with the engine's figures (bytes written and read with their rates, queue peaks and lengths,
/// overlapped records, the self-monitoring lanes), refreshed by its 200 ms timer (83737). It is
/// dragged by any point and hidden by the close box at the right end of its 10-pixel title strip.
class CWnd_StatusInformation final : public QWidget
{
public:
    static constexpr int kRefreshMs = 200;

    CWnd_StatusInformation();
    /// Shows the window without activating it and (re)starts the refresh timer.
    void ShowAndRefresh();
    void HideStatusInformation();
    bool IsRefreshTimerActive() const { return m_Refresh.isActive(); }
    int RefreshCount() const { return m_Refreshes; }
    /// The texts shown, one a line, in drawing order.
    QString GetText() const;
    /// Reads the figures (the rates once a second) and repaints.
    void Refresh();
    /// The close box, 9 x 9 at the right end of the title strip.
    QRect CloseBox() const { return QRect(width() - 10, 0, 9, 9); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    CStatusRates m_Rates;
    std::vector<SOverlayText> m_Texts;
    QTimer m_Refresh;
    int m_Refreshes = 0;
    std::optional<QPoint> m_DragFrom;
};
