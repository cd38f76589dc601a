/*
 * Shows the lamp field in a scroll area and turns clicks into queued level changes. The canvas
 * forwards paint and mouse events to CView_GPIs, which takes positions from m_Layout, lamp kinds
 * from m_Lamps and current levels from the document. Painting is what advances the lamps: each
 * lamp painted records its state, so a change appears red in one paint and steady in the next.
 * OnUpdate therefore asks for one repaint at once and starts the timer that brings the second.
 */
#include "ui/views/gpi_state_view.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QVBoxLayout>

#include <iterator>
#include <string>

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
// The order is that of EMode, because a tab's index is cast straight to the mode.
const char* const kTabs[] = {"GP-Outputs", "GP-Inputs", "Both"};

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kOrange(255, 192, 64);
const QColor kBlue(0, 32, 192);

}  // namespace gpi_state_view

void CGpiStateCanvas::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // The canvas is marked WA_OpaquePaintEvent, so Qt does not clear it first; without this fill,
    // old lamps would stay visible around and beneath the new ones.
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
    // The canvas keeps the size LayoutFor gives it; a resizable widget would be fitted to the
    // viewport by the scroll area.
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
    if (QTabBar* tabs = ReplaceFrameTabs(GetParentFrame(), {std::begin(gpi_state_view::kTabs), std::end(gpi_state_view::kTabs)},
                                         m_Layout.GetMode()))
        connect(tabs, &QTabBar::currentChanged, this, [this](int tab) {
            // QTabBar reports -1 when no tab is current, which must not be cast to a mode.
            if (tab >= 0 && tab <= 2)
                SetMode(static_cast<gpi_state::EMode>(tab));
        });
    // The states are loaded before the first layout, so the first paint compares with real levels
    // and shows no lamp red merely because the window opened.
    Rebuild();
    Relayout();
}

bool CView_GPIs::State(bool output, int number) const
{
    CMatrix_Document* document = GetDocument();
    SGpioState* entry = document ? document->LookupGpiState(output ? 1 : 0, static_cast<uint32_t>(number)) : nullptr;
    // A missing document or a number without an entry reads as off.
    return entry && entry->IsSet() != 0;
}

void CView_GPIs::Rebuild()
{
    CMatrix_Document* document = GetDocument();
    if (!document)
        return;
    // Reads the state of all 131072 numbers and makes them the last drawn ones, so a change not
    // yet painted loses its red phase.
    m_Lamps.Rebuild(document->GetMatrix(), [this](bool output, int number) { return State(output, number); });
    m_Canvas->update();
}

void CView_GPIs::SetMode(gpi_state::EMode mode)
{
    SelectFrameTab(GetParentFrame(), mode);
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
    // The extra 32 pixels also give the last row room: in both mode with 100 lamps a line, output
    // 65535 sits at y 15764, which is just the layout's height.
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
    // These hints may change which GPI belongs to a number, so the tables and their GPI pointers
    // are refilled. Hint 29 concerns levels only and keeps the last drawn states, which the red
    // phase needs.
    if (hint == kHintGpiChanged || hint == kHintGpiListChanged || hint == kHintGpiDeleting)
        Rebuild();
    else if (hint == kHintGpisChanged)
    {
        m_Canvas->update();
        // Starting a running QTimer restarts it, so during a burst of changes the second repaint
        // waits until one second after the last hint.
        m_Settle.start();
    }
}

void CView_GPIs::OnSettleTimer()
{
    // A single-shot timer has already stopped when it fires; this matters when the method is
    // called directly while the timer still runs.
    m_Settle.stop();
    m_Canvas->update();
}

void CView_GPIs::BuildSprites()
{
    using namespace gpi_state;
    using namespace gpi_state_view;
    const QColor face = palette().button().color();
    // The pictures depend on the palette only through the face colour, so they are kept until that
    // differs.
    if (!m_Sprites.empty() && m_SpriteFace == face)
        return;
    m_SpriteFace = face;
    m_Sprites.clear();
    // Each lamp kind, square and round, drawn once into an 11 x 11 picture (the large box); the
    // paint then copies pictures.
    for (int kind = 0; kind <= static_cast<int>(ELamp::Unused); ++kind)
        for (int output = 0; output < 2; ++output)
            for (int on = 0; on < 2; ++on)
            {
                QPixmap sprite(kLampSize + 4, kLampSize + 4);
                sprite.fill(Qt::transparent);
                QPainter painter(&sprite);
                QColor colour;
                bool large = false;
                switch (static_cast<ELamp>(kind))
                {
                case ELamp::Changed:
                    colour = kRed;
                    large = on != 0;
                    if (!on)
                        painter.fillRect(sprite.rect(), face);
                    break;
                case ELamp::On: colour = kGreen; large = true; break;
                case ELamp::OnAgainstLogic: colour = kOrange; large = true; break;
                case ELamp::OffWanted: colour = kOrange; break;
                case ELamp::Off: colour = kBlue; break;
                case ELamp::Unused: colour = face; break;
                }
                // A 1 pixel outline adds one pixel to the rectangle's width and height: the large
                // box covers all 11 x 11 pixels, the small one 7 x 7 from (2, 2). That is why
                // PaintLamps places each picture 2 pixels left of and above the lamp's box.
                const QRect box = large ? QRect(0, 0, kLampSize + 3, kLampSize + 3) : QRect(2, 2, kLampSize - 1, kLampSize - 1);
                painter.setPen(Qt::black);
                painter.setBrush(colour);
                if (output)
                    painter.drawEllipse(box);
                else
                    painter.drawRect(box);
                // The push order kind, output, on fixes the index (kind * 2 + output) * 2 + on
                // that PaintLamps uses: an output showing Off is (4 * 2 + 1) * 2 + 0 = 18.
                // Changing the loops or ELamp means changing both places.
                m_Sprites.push_back(sprite);
            }
    QFont font("Arial");
    font.setPixelSize(10);
    const QFontMetrics metrics(font);
    m_DigitWidth = metrics.horizontalAdvance('0');
    m_Digits.clear();
    for (char digit = '0'; digit <= '9'; ++digit)
    {
        QPixmap picture(m_DigitWidth, metrics.height());
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, 0, m_DigitWidth, metrics.height()), Qt::AlignLeft | Qt::AlignTop, QString(QChar(digit)));
        m_Digits.push_back(picture);
    }
}

void CView_GPIs::PaintLamps(QPainter& painter, const QRect& clip)
{
    using namespace gpi_state;
    const int perLine = m_Layout.GetLampsPerLine();
    if (perLine <= 0)
        return;
    // Has to come before the loop, which uses the lamp pictures, the digits and m_DigitWidth.
    BuildSprites();
    // QRect::bottom() is the last row inside, while Lines takes an exclusive end. The further
    // pixel is for lamp pictures, which begin 2 pixels above their box.
    const auto [first, last] = m_Layout.Lines(clip.top() - 1, clip.bottom() + 2);
    const EMode mode = m_Layout.GetMode();
    auto sprite = [this](ELamp lamp, bool output, bool state) -> const QPixmap& {
        return m_Sprites[static_cast<size_t>((static_cast<int>(lamp) * 2 + (output ? 1 : 0)) * 2 + (state ? 1 : 0))];
    };
    for (int line = first; line < last; ++line)
        for (int column = 0; column < perLine; ++column)
        {
            const int n = line * perLine + column;
            // Numbers only grow from here, so the whole paint can end; with 20 lamps a line the
            // last line holds 16.
            if (n >= kNumbers)
                return;
            const SBox input = m_Layout.Box(n, false);
            if (column % kGroup == 0)
            {
                // "%04d", right-aligned 8 pixels left of the lamp, 3 pixels above it.
                int x = input.x - 8 - 4 * m_DigitWidth;
                // Each divisor picks one decimal digit, so 120 is drawn as 0, 1, 2, 0 with its
                // leading zero.
                for (int divisor = 1000; divisor > 0; divisor /= 10, x += m_DigitWidth)
                    painter.drawPixmap(x, input.y - 3, m_Digits[static_cast<size_t>(n / divisor % 10)]);
            }
            if (mode != eOutputs)
            {
                const bool state = State(false, n);
                // The level is read once and used for both the kind and the size of the lamp, so
                // the two cannot disagree. Draw also records it as the last drawn level.
                painter.drawPixmap(input.x - 2, input.y - 2, sprite(m_Lamps.Draw(false, n, state), false, state));
            }
            if (mode != eInputs)
            {
                const bool state = State(true, n);
                const SBox output = m_Layout.Box(n, true);
                painter.drawPixmap(output.x - 2, output.y - 2, sprite(m_Lamps.Draw(true, n, state), true, state));
            }
        }
}

bool CView_GPIs::ClickAt(QPoint document)
{
    const std::optional<gpi_state::CLayout::SHit> hit = m_Layout.HitTest(document.x(), document.y());
    if (!hit)
        return false;
    // Asks for the opposite of the level read now: 0 for a lamp that is on, 1 for one that is off.
    // Nothing is written to the lamp tables here; the colour follows once State returns the new
    // level.
    QueueGpiChange(nullptr, hit->output ? 1 : 0, static_cast<uint32_t>(hit->number), State(hit->output, hit->number) ? 0 : 1,
                   gpi_state_view::kRequester, 0);
    m_Canvas->update();
    return true;
}

void RegisterGpiStateView()
{
    // The view is created through this name, so registration has to precede opening its window.
    RegisterViewClass("CView_GPIs", [] { return new CView_GPIs; });
}
