// The about box (command 57664): a picture of our own with the product family name, the version
// line, the legal notice and the credits painted over it at fixed offsets; and the engine's
// status information window (command 24024).
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

class QLabel;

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

/// The engine status window: created once per process, shown without activation, refreshed by
/// its 200 ms timer (83737).
class CWnd_StatusInformation final : public QWidget
{
public:
    static constexpr int kRefreshMs = 200;

    CWnd_StatusInformation();
    /// Shows the window without activating it and (re)starts the refresh timer.
    void ShowAndRefresh();
    bool IsRefreshTimerActive() const { return m_Refresh.isActive(); }
    int RefreshCount() const { return m_Refreshes; }
    QString GetText() const;
    void Refresh();

private:
    QLabel* m_Text;
    QTimer m_Refresh;
    int m_Refreshes = 0;
};
