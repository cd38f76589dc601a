#include "ui/views/gpi_state_view.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QVBoxLayout>

#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "document/gpio_state.h"
#include "document/matrix_document.h"
#include "engine/queued_gpis.h"
#include "ui/controls/drop_target.h"

namespace gpi_state_view {

constexpr int32_t kHintGpiChanged = 14;
constexpr int32_t kHintGpiListChanged = 15;
constexpr int32_t kHintGpiDeleting = 17;
constexpr int32_t kHintGpisChanged = 29;
constexpr char kTitle[] = "GP-I/O States";
constexpr char kRequester[] = "User: GP-I/O-View";
const char* const kTabs[] = {"GP-Outputs", "GP-Inputs", "Both"};

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kOrange(255, 192, 64);
const QColor kBlue(0, 32, 192);

}  // namespace gpi_state_view

void CGpiStateCanvas::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().button());
    m_View.PaintLamps(painter, event->rect());
}

void CGpiStateCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_View.ClickAt(event->position().toPoint());
}

CView_GPIs::CView_GPIs()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_Scroll = new QScrollArea(this);
    m_Canvas = new CGpiStateCanvas(*this);
    m_Canvas->setAttribute(Qt::WA_OpaquePaintEvent);
    m_Canvas->resize(10, 10);
    m_Scroll->setWidget(m_Canvas);
    m_Scroll->setWidgetResizable(false);
    layout->addWidget(m_Scroll);
    m_Settle.setSingleShot(true);
    m_Settle.setInterval(kSettleMs);
    connect(&m_Settle, &QTimer::timeout, this, [this] { OnSettleTimer(); });
}

void CView_GPIs::OnInitialUpdate()
{
    if (CFloatingWnd* frame = GetParentFrame())
        frame->setWindowTitle(gpi_state_view::kTitle);
    if (auto* family = dynamic_cast<CFrame_Family*>(GetParentFrame()); family && family->GetTopTabCtrl())
    {
        QTabBar* tabs = family->GetTopTabCtrl();
        {
            const QSignalBlocker blocker(tabs);
            while (tabs->count())
                tabs->removeTab(0);
            for (const char* text : gpi_state_view::kTabs)
                tabs->addTab(text);
            tabs->setCurrentIndex(m_Layout.GetMode());
        }
        connect(tabs, &QTabBar::currentChanged, this, [this](int tab) {
            if (tab >= 0 && tab <= 2)
                SetMode(static_cast<gpi_state::EMode>(tab));
        });
    }
    Rebuild();
    Relayout();
}

bool CView_GPIs::State(bool output, int number) const
{
    CMatrix_Document* document = GetDocument();
    SGpioState* entry = document ? document->LookupGpiState(output ? 1 : 0, static_cast<uint32_t>(number)) : nullptr;
    return entry && entry->IsSet() != 0;
}

void CView_GPIs::Rebuild()
{
    CMatrix_Document* document = GetDocument();
    if (!document)
        return;
    m_Lamps.Rebuild(document->GetMatrix(), [this](bool output, int number) { return State(output, number); });
    m_Canvas->update();
}

void CView_GPIs::SetMode(gpi_state::EMode mode)
{
    if (auto* family = dynamic_cast<CFrame_Family*>(GetParentFrame()); family && family->GetTopTabCtrl())
    {
        const QSignalBlocker blocker(family->GetTopTabCtrl());
        family->GetTopTabCtrl()->setCurrentIndex(mode);
    }
    LayoutFor(mode, m_Scroll->viewport()->width());
}

void CView_GPIs::Relayout()
{
    LayoutFor(m_Layout.GetMode(), m_Scroll->viewport()->width());
}

void CView_GPIs::LayoutFor(gpi_state::EMode mode, int width)
{
    // Under 192 pixels no lamp fits a line: the document size stays as it is.
    m_Layout.Update(mode, width);
    if (m_Layout.GetLampsPerLine() > 0)
        m_Canvas->resize(std::max(10, width), std::max(10, m_Layout.GetHeight() + 32));
    m_Canvas->update();
}

void CView_GPIs::resizeEvent(QResizeEvent* event)
{
    CView::resizeEvent(event);
    Relayout();
}

void CView_GPIs::OnUpdate(CView*, int32_t hint, CObject*)
{
    using namespace gpi_state_view;
    if (hint == kHintGpiChanged || hint == kHintGpiListChanged || hint == kHintGpiDeleting)
        Rebuild();
    else if (hint == kHintGpisChanged)
    {
        m_Canvas->update();
        m_Settle.start();
    }
}

void CView_GPIs::OnSettleTimer()
{
    m_Settle.stop();
    m_Canvas->update();
}

void CView_GPIs::PaintLamps(QPainter& painter, const QRect& clip)
{
    using namespace gpi_state;
    using namespace gpi_state_view;
    const int perLine = m_Layout.GetLampsPerLine();
    if (perLine <= 0)
        return;
    QFont font("Arial");
    font.setPixelSize(10);
    painter.setFont(font);
    const QColor face = palette().button().color();
    const auto [first, last] = m_Layout.Lines(clip.top() - 1, clip.bottom() + 2);
    const EMode mode = m_Layout.GetMode();
    auto draw = [&](const SBox& box, ELamp lamp, bool state, bool output) {
        QRect rect(box.x, box.y, box.size, box.size);
        QColor colour;
        bool large = false;
        switch (lamp)
        {
        case ELamp::Changed:
            colour = kRed;
            large = state;
            if (!state)
                painter.fillRect(rect.adjusted(-2, -2, 2, 2), face);
            break;
        case ELamp::On: colour = kGreen; large = true; break;
        case ELamp::OnAgainstLogic: colour = kOrange; large = true; break;
        case ELamp::OffWanted: colour = kOrange; break;
        case ELamp::Off: colour = kBlue; break;
        case ELamp::Unused: colour = face; break;
        }
        if (large)
            rect.adjust(-2, -2, 2, 2);
        painter.setPen(Qt::black);
        painter.setBrush(colour);
        if (output)
            painter.drawEllipse(rect);
        else
            painter.drawRect(rect);
    };
    for (int line = first; line < last; ++line)
        for (int column = 0; column < perLine; ++column)
        {
            const int n = line * perLine + column;
            if (n >= kNumbers)
                return;
            const SBox input = m_Layout.Box(n, false);
            if (column % kGroup == 0)
            {
                painter.setPen(Qt::black);
                painter.drawText(QRect(input.x - 8 - 40, input.y - 3, 40, 12), Qt::AlignRight | Qt::AlignTop,
                                 QString::asprintf("%04d", n));
            }
            if (mode != eOutputs)
            {
                const bool state = State(false, n);
                draw(input, m_Lamps.Draw(false, n, state), state, false);
            }
            if (mode != eInputs)
            {
                const bool state = State(true, n);
                draw(m_Layout.Box(n, true), m_Lamps.Draw(true, n, state), state, true);
            }
        }
}

bool CView_GPIs::ClickAt(QPoint document)
{
    const std::optional<gpi_state::CLayout::SHit> hit = m_Layout.HitTest(document.x(), document.y());
    if (!hit)
        return false;
    QueueGpiChange(nullptr, hit->output ? 1 : 0, static_cast<uint32_t>(hit->number), State(hit->output, hit->number) ? 0 : 1,
                   gpi_state_view::kRequester, 0);
    m_Canvas->update();
    return true;
}

void RegisterGpiStateView()
{
    RegisterViewClass("CView_GPIs", [] { return new CView_GPIs; });
}
