#include "app/editor/about_box.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/editor/shared_fonts.h"
#include "core/version.h"
#include "document/matrix_document.h"
#include "ui/controls/program_icons.h"
#include "ui/editor_strings.h"

namespace about_box {

constexpr int kPictureWidth = 560;
constexpr int kPictureHeight = 300;

}  // namespace about_box

CDialog_About::CDialog_About(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Info");
    setModal(true);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    OnInitDialog();
}

QPixmap CDialog_About::MakePicture()
{
    return ProductPicture(about_box::kPictureWidth, about_box::kPictureHeight);
}

void CDialog_About::OnInitDialog()
{
    m_Picture = MakePicture();
    if (m_Picture.isNull())
        return;
    setFixedSize(m_Picture.size());
    if (QWidget* ok = findChild<QWidget*>("1"))
    {
        ok->adjustSize();
        ok->move(width() - ok->width() - 12, height() - ok->height() - 12);
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen())
    {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

QPoint CDialog_About::PictureOrigin() const
{
    return QPoint((width() - m_Picture.width()) / 2, (height() - m_Picture.height()) / 2);
}

void CDialog_About::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPoint o = PictureOrigin();
    painter.drawPixmap(o, m_Picture);
    const int w = m_Picture.width();
    painter.setPen(QPen(Qt::white, 1));
    painter.drawLine(o.x() + kLineX, o.y() + kLineY, o.x() + w - 2, o.y() + kLineY);
    painter.setBackgroundMode(Qt::TransparentMode);
    // Text positions are the tops of the lines, as the window system draws them.
    auto text = [&](int x, int y, const QString& line) {
        painter.drawText(QRect(o.x() + x, o.y() + y, w - x, 40), Qt::AlignLeft | Qt::AlignTop, line);
    };
    painter.setFont(GetSharedFont(1).font);
    text(kNameX, kNameY, "Stalmerund");
    painter.setFont(GetSharedFont(3).font);
    const CxVersionInfo& version = GetVersionInfo();
    text(kTextX, kVersionY, QString::fromStdString(version.m_FileVersionText));
    text(kTextX, kLegalY, QString::fromStdString(version.m_LegalNotice));
    const uint32_t credits[5] = {473, 475, 474, 0, 0};
    const QString extra[5] = {{}, {}, {}, "Morvantis", "Made for studios and outside-broadcast vans"};
    for (int i = 0; i < 5; ++i)
        text(kTextX, kCreditYs[i], credits[i] ? QString::fromStdString(LoadEditorString(credits[i])) : extra[i]);
}

// --- CWnd_StatusInformation ---------------------------------------------------------------------------------

CWnd_StatusInformation::CWnd_StatusInformation() : QWidget(nullptr, Qt::Tool)
{
    setWindowTitle("Status Information");
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    m_Text = new QLabel(this);
    m_Text->setFont(GetSharedFont(3).font);
    m_Text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_Text);
    m_Refresh.setInterval(kRefreshMs);
    QObject::connect(&m_Refresh, &QTimer::timeout, this, [this] { Refresh(); });
    resize(360, 140);
}

void CWnd_StatusInformation::ShowAndRefresh()
{
    show();
    raise();
    m_Refresh.start();
    Refresh();
}

QString CWnd_StatusInformation::GetText() const
{
    return m_Text->text();
}

void CWnd_StatusInformation::Refresh()
{
    ++m_Refreshes;
    CApplication* app = GetApp();
    CMatrix_Document* document = GetMatrixDocument();
    QString text;
    text += "Configuration: " + (document ? QString::fromStdString(document->GetTitle()) : QString("none")) + "\n";
    text += QString("Live server: ") + (app && app->IsLiveServer() ? "yes" : "no") + "\n";
    text += "UI calls waiting: " + QString::number(app ? app->PendingUiCalls() : 0) + "\n";
    text += QString::fromStdString(GetVersionInfo().m_FileVersionText);
    m_Text->setText(text);
}
