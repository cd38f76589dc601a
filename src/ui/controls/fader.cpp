/*
 * The pop-up edits one integer parameter through a model that stands between the slider and the
 * device. Slider actions change only the model; the timer then passes the parameter's current
 * value to the model's Tick, which answers whether to write and whether to hide. Show loads the
 * parameter, positions the window and starts the timer, while hiding stops it and lets the
 * parameter go. The slider widget is made on the first Create and reused afterwards.
 */
#include "ui/controls/fader.h"

#include <QPainter>

#include "app/editor/shared_fonts.h"
#include "gadgets/gadget_parameter.h"
#include "ui/controls/picture_buttons.h"

namespace fader {

/// The parameter's value now (the requested one during its hold); none without a value.
std::optional<int32_t> CurrentValue(const CGadget_Parameter& parameter)
{
    int32_t value = 0;
    if (!parameter.GetEffectiveIntegerValue(value))
        return std::nullopt;
    return value;
}

}  // namespace fader

CWnd_Slider::CWnd_Slider(QWidget* owner)
    : QWidget(owner, Qt::Popup | Qt::FramelessWindowHint), m_Owner(owner)
{
    setObjectName("CWnd_Slider");
    setAttribute(Qt::WA_TranslucentBackground);  // the colour-keyed left strip
    m_Timer.setInterval(kTickMs);
    QObject::connect(&m_Timer, &QTimer::timeout, this, [this] { OnTimer(); });
    resize(100, 100);
    hide();
}

CWnd_Slider::~CWnd_Slider() = default;

bool CWnd_Slider::Create()
{
    if (m_Slider)
        return true;
    // The slider belongs to this widget as its Qt parent, so the raw pointer needs no delete.
    m_Slider = new QSlider(Qt::Vertical, this);
    m_Slider->setObjectName("1000");
    m_Slider->setTickPosition(QSlider::NoTicks);
    m_Slider->setSingleStep(1);
    m_Slider->setPageStep(1);
    m_Slider->setInvertedAppearance(true);  // the minimum position at the top: the maximum value
    QObject::connect(m_Slider, &QSlider::actionTriggered, this, [this](int action) { OnSliderAction(action); });
    // The constructor's resize ran before the slider existed, so it is placed here. The handler
    // ignores its argument, which makes null acceptable.
    resizeEvent(nullptr);
    return true;
}

CGadget_Parameter* CWnd_Slider::GetParameter() const
{
    return m_Parameter.Get();
}

void CWnd_Slider::Show(CGadget_Parameter* parameter, const QRect& row)
{
    if (!Create() || !parameter)
        return;
    m_Parameter = parameter;
    // A parameter without a value opens the fader at its minimum.
    m_Model.Load(fader::CurrentValue(*parameter).value_or(parameter->GetIntegerMinimum()),
                 parameter->GetIntegerMinimum(), parameter->GetIntegerMaximum());
    // While this flag is set OnSliderAction returns at once, so loading cannot count as a user's
    // move. The range goes in before the value because setValue clamps to the current range.
    m_Syncing = true;
    m_Slider->setRange(m_Model.GetMinimum(), m_Model.GetMaximum());
    m_Slider->setValue(m_Model.SliderPosition());
    m_Syncing = false;
    const QPoint right = m_Owner ? m_Owner->mapToGlobal(QPoint(row.right() + 1, row.center().y()))
                                 : QPoint(row.right() + 1, row.center().y());
    // The tab's tip is painted at (0, 100), so the window starts 100 pixels above the row's
    // centre: a centre at 500 gives a top of 400.
    setGeometry(right.x() + 2, right.y() - 100, kWidth, kHeight);
    show();
    raise();
    // hideEvent stops the timer, so each showing has to start it again.
    m_Timer.start();
    m_Model.Touch();
    m_Slider->setFocus(Qt::PopupFocusReason);
}

void CWnd_Slider::OnSliderAction(int action)
{
    if (m_Syncing)
        return;
    switch (action)
    {
    case QAbstractSlider::SliderSingleStepSub:
    case QAbstractSlider::SliderPageStepSub:
        // Down on a vertical slider is towards the minimum position: the value rises.
        m_Model.Step(+1);
        break;
    case QAbstractSlider::SliderSingleStepAdd:
    case QAbstractSlider::SliderPageStepAdd:
        m_Model.Step(-1);
        break;
    case QAbstractSlider::SliderMove:
        // Qt emits actionTriggered after moving sliderPosition but before updating value, so
        // value() would still be the old one here.
        m_Model.Thumb(m_Slider->sliderPosition());
        break;
    default:
        m_Model.Touch();
        return;
    }
    update();
}

void CWnd_Slider::OnTimer()
{
    // The parameter can be gone by now; Tick then gets no value and nothing is written.
    CGadget_Parameter* parameter = m_Parameter.Get();
    bool hide = false;
    const std::optional<int32_t> write =
        m_Model.Tick(parameter ? fader::CurrentValue(*parameter) : std::nullopt, hide);
    if (write && parameter)
        parameter->SetIntegerValue(nullptr, *write);
    // The local variable shadows QWidget::hide, hence this->. Hiding runs hideEvent, which stops
    // this timer.
    if (hide)
        this->hide();
}

void CWnd_Slider::resizeEvent(QResizeEvent*)
{
    if (m_Slider)
        m_Slider->setGeometry(16, 6, 26, height() - 12);
}

void CWnd_Slider::hideEvent(QHideEvent* event)
{
    m_Timer.stop();
    m_Parameter = nullptr;
    QWidget::hideEvent(event);
}

void CWnd_Slider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& pal = palette();
    const QColor face = pal.color(QPalette::Button);
    // The tab pointing left at the row's centre (the strip left of it stays transparent).
    painter.setPen(Qt::black);
    painter.setBrush(face);
    painter.drawPolygon(QPolygon({QPoint(0, 100), QPoint(10, 92), QPoint(10, 108)}));
    QRect body(10, 0, width() - 10, height());
    painter.setBrush(Qt::NoBrush);
    painter.setPen(Qt::black);
    // drawRect with a one-pixel pen covers one pixel more than the rectangle's width and height,
    // so they are reduced by one to stay inside.
    painter.drawRect(body.adjusted(0, 0, -1, -1));
    body.adjust(1, 1, -1, -1);
    DrawFrame3d(painter, body, false);
    body.adjust(1, 1, -1, -1);
    painter.setPen(face);
    painter.drawRect(body.adjusted(0, 0, -1, -1));
    body.adjust(1, 1, -1, -1);
    DrawFrame3d(painter, body, true);
    body.adjust(1, 1, -1, -1);
    painter.fillRect(body, face);
    const int maxY = 19;
    // At the normal height of 400 the four insets leave body.bottom() at 395, so minY is 380 and
    // the scale runs over 361 pixels from maxY 19.
    const int minY = body.bottom() + 1 - 16;
    painter.setPen(Qt::black);
    painter.drawLine(44, maxY, 47, maxY);
    painter.drawLine(44, minY, 47, minY);
    const CGadget_Parameter* parameter = m_Parameter.Get();
    if (!parameter)
        return;
    painter.setFont(GetSharedFont(3).font);
    const auto label = [&](int y, int32_t value) {
        painter.drawText(QRect(48, y, body.right() + 1 - 8 - 48, 14), Qt::AlignRight | Qt::AlignTop,
                         QString::fromStdString(parameter->GetValueText(value)));
    };
    label(12, m_Model.GetMaximum());
    label(body.bottom() + 1 - 23, m_Model.GetMinimum());
    int32_t zero = 0;
    // The zero mark is left out when the parameter has no position for 0 or when it would fall on
    // the minimum's mark.
    if (parameter->UserToIntegerPosition(0.0, zero) && zero != m_Model.GetMinimum())
    {
        const int span = std::max(m_Model.GetMaximum() - m_Model.GetMinimum(), 1);
        // body.bottom() + 1 - 35 equals minY - maxY. With a range of -50 to 150 and zero at 0, 50
        // * 361 / 200 = 90, so the mark lies at y 290. The product is formed in 64 bits because a
        // wide range would overflow 32.
        const int y = minY - static_cast<int>(int64_t{zero - m_Model.GetMinimum()} * (body.bottom() + 1 - 35) / span);
        painter.drawLine(44, y, 47, y);
        label(y - 7, zero);
    }
}
