/*
 * Builds the warning dialogs from a shared layout of picture, text column and button row, and runs
 * the timed ones on a 100 ms timer. In the live close the tick counter decides when OK becomes
 * available. A countdown dialog passes its clock and lock attempt to the countdown on each tick,
 * shows a changed text and closes with the result it gets back. Its first update happens during
 * construction, so it can have ended before it is shown; Run allows for that, a plain exec does
 * not.
 */
#include "ui/dialogs/app/life_cycle_dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr char kAttention[] = "Attention!";

/// The warning picture (1534) left of the texts.
QLabel* WarningPicture(QWidget* parent)
{
    auto* picture = new QLabel(parent);
    picture->setObjectName("picture");
    picture->setPixmap(parent->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    // Keeps the picture level with the first line when the text column is taller.
    picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    return picture;
}

/// Picture and text column side by side; the column is returned for the caller's rows.
QVBoxLayout* PictureAndColumn(QDialog* dialog, const char* text)
{
    // Creating the box layout on the dialog makes it the dialog's layout(). The constructors pass
    // that on to Buttons, so this function has to run first.
    auto* outer = new QVBoxLayout(dialog);
    auto* row = new QHBoxLayout;
    outer->addLayout(row);
    row->addWidget(WarningPicture(dialog));
    auto* column = new QVBoxLayout;
    // The stretch of 1 gives extra width to the texts, not to the picture.
    row->addLayout(column, 1);
    auto* label = new QLabel(QString::fromUtf8(text), dialog);
    label->setObjectName("text");
    label->setWordWrap(true);
    label->setMinimumWidth(360);
    column->addWidget(label);
    return column;
}

/// The button row: OK (when `ok`) and Cancel (when `cancel`), wired to accept and reject.
QDialogButtonBox* Buttons(QDialog* dialog, QLayout* into, const char* ok, const char* cancel)
{
    auto* box = new QDialogButtonBox(dialog);
    // A null caption leaves that button out. The live close finds its buttons by the object names
    // set here, so they must stay in step.
    if (ok)
        box->addButton(QString::fromUtf8(ok), QDialogButtonBox::AcceptRole)->setObjectName("ok");
    if (cancel)
        box->addButton(QString::fromUtf8(cancel), QDialogButtonBox::RejectRole)->setObjectName("cancel");
    // Connected through the box's roles rather than single buttons, so the wiring holds whichever
    // buttons were added.
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    into->addWidget(box);
    return box;
}

}  // namespace

// --- the application and configuration close -----------------------------------------------------

CCloseQuestionDialog::CCloseQuestionDialog(QWidget* parent, const char* text) : QDialog(parent)
{
    setWindowTitle(kAttention);
    PictureAndColumn(this, text);
    Buttons(this, layout(), "OK", "Cancel");
}

CDialog_ApplicationClose::CDialog_ApplicationClose(QWidget* parent)
    : CCloseQuestionDialog(parent, "Are you sure that you want to close the application? \n\n"
                                   "Press \"OK\" to close the application.\n\n"
                                   "Press \"Cancel\" to continue without closing the application.")
{
}

CDialog_ConfigurationClose::CDialog_ConfigurationClose(QWidget* parent)
    : CCloseQuestionDialog(parent, "Are you sure that you want to close the running configuration? \n\n"
                                   "Press \"OK\" to close the configuration\n\n"
                                   "Press \"Cancel\" to continue without closing the configuration.")
{
}

// --- the live close -------------------------------------------------------------------------------

CDialog_LiveConfigurationClose::CDialog_LiveConfigurationClose(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(kAttention);
    QVBoxLayout* column =
        PictureAndColumn(this, "Are you sure that you want to close the running - LIVE - configuration? \n\n"
                               "Press \"OK\" only if you are sure that you want to close the configuration.\n\n"
                               "Press \"Cancel\" to continue without closing the configuration.");
    auto* live = new QLabel("LIVE Server", this);
    live->setObjectName("live");
    QFont font("Tahoma");
    font.setPointSize(32);
    live->setFont(font);
    live->setAlignment(Qt::AlignCenter);
    column->addWidget(live);
    m_Progress = new QProgressBar(this);
    // One step per tick: the range has to match kTicksUntilOk, which is also 100.
    m_Progress->setRange(0, 100);
    m_Progress->setValue(0);
    m_Progress->setTextVisible(false);
    column->addWidget(m_Progress);
    // The row goes into the outer layout, below both the picture and the column.
    QDialogButtonBox* buttons = Buttons(this, layout(), "OK", "Cancel");
    m_Ok = buttons->findChild<QPushButton*>("ok");
    m_Ok->setEnabled(false);
    // Enter must not confirm either: Cancel is the default while OK waits.
    buttons->findChild<QPushButton*>("cancel")->setDefault(true);
    m_Timer.setInterval(static_cast<int>(life_cycle::CLiveCloseTicks::kTickMs));
    QObject::connect(&m_Timer, &QTimer::timeout, this, [this] { OnTimer(); });
    // The wait counts from construction, not from the first show, and ticks arrive only while an
    // event loop runs.
    m_Timer.start();
}

void CDialog_LiveConfigurationClose::OnTimer()
{
    // A further call after OK was enabled does nothing.
    if (m_Ticks.IsOkEnabled())
        return;
    // True on the hundredth tick only. The bar has then reached 99 and is hidden without ever
    // showing 100. The default button is not changed here.
    if (m_Ticks.OnTick())
    {
        m_Timer.stop();
        m_Progress->hide();
        m_Ok->setEnabled(true);
        return;
    }
    m_Progress->setValue(m_Ticks.Progress());
}

// --- the countdowns -------------------------------------------------------------------------------

CCountdownDialog::CCountdownDialog(QWidget* parent, life_cycle::ECountdown kind, Clock clock,
                                   std::function<bool()> tryLock, const char* caption, const char* text,
                                   const char* ok, const char* cancel)
    : QDialog(parent), m_Countdown(kind, clock()), m_Clock(std::move(clock)), m_TryLock(std::move(tryLock))
{
    // The order of the members matters: m_Countdown is declared before m_Clock, so clock() is read
    // for the start time before the function is moved into its member. The clock must not be
    // empty, as calling it would throw; an empty tryLock is allowed, since the countdown checks
    // it.
    setWindowTitle(QString::fromUtf8(caption));
    QVBoxLayout* column = PictureAndColumn(this, text);
    m_CountdownText = new QLabel(this);
    m_CountdownText->setObjectName("countdown");
    column->addWidget(m_CountdownText);
    Buttons(this, layout(), ok, cancel);
    m_Timer.setInterval(static_cast<int>(life_cycle::CSecondsCountdown::kTickMs));
    QObject::connect(&m_Timer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_Timer.start();
    // Fills the countdown line at once instead of after 100 ms. It has to come last because it
    // writes to the label and may stop the timer and call done().
    OnTimer();
}

void CCountdownDialog::OnTimer()
{
    // Keeps a later call from updating an ended countdown or calling done() a second time.
    if (m_Ended)
        return;
    const life_cycle::CSecondsCountdown::SStep step = m_Countdown.Update(m_Clock(), m_TryLock);
    // The text is set before the end is looked at, because one step can carry both: a lock
    // obtained on the first update comes together with the 30 seconds text.
    if (step.text)
        m_CountdownText->setText(QString::fromStdString(*step.text));
    if (!step.end)
        return;
    // The timer stops for good here. When this happens during construction there is no modal loop
    // to leave, and done() just stores the result; m_Ended is what tells Run about it.
    m_Timer.stop();
    m_Ended = true;
    done(*step.end == life_cycle::EDialogEnd::Ok ? QDialog::Accepted : QDialog::Rejected);
}

// After an early end the timer no longer runs, so exec() would sit there until the user clicked.
// result() still holds what done() stored.
int CCountdownDialog::Run()
{
    // The first update may already have ended it (the lock came free meanwhile).
    return m_Ended ? result() : exec();
}

QString CCountdownDialog::CountdownText() const
{
    return m_CountdownText->text();
}

// There is no OK button, so the countdown accepts this dialog only when the lock is obtained. The
// 30 seconds in the text are written out by hand and must follow CSecondsCountdown::Seconds.
CDialog_InstanceRunning::CDialog_InstanceRunning(Clock clock, std::function<bool()> tryLock, QWidget* parent)
    : CCountdownDialog(parent, life_cycle::ECountdown::InstanceRunning, std::move(clock), std::move(tryLock),
                       "Warning: another instance of Morvantis is already running...",
                       "You have started an additional instance of Morvantis.\n\n"
                       "As only one instance is permitted to run at the same time this instance has been paused.\n\n"
                       "This window will close automatically in 30 seconds or when you click the cancel button.\n\n"
                       "Yet, if the other instance of Morvantis closes within this time this instance of Morvantis "
                       "will be started instead.",
                       nullptr, "Cancel")
{
}

// Letting the time run out gives Accepted, the same as "Start now"; only "Abort" or closing the
// dialog gives Rejected. No lock attempt is passed.
CDialog_InstanceMonitoring::CDialog_InstanceMonitoring(Clock clock, QWidget* parent)
    : CCountdownDialog(parent, life_cycle::ECountdown::InstanceMonitoring, std::move(clock), {},
                       "Attention: Application restarting\xE2\x80\xA6",
                       "A new instance of Morvantis will be started shortly.\n\n"
                       "Press \"Start now\" to skip the delay.",
                       "Start now", "Abort")
{
}

// Cancel and the end of the countdown both give Rejected; HasEnded is true only for the latter.
CDialog_ShutdownWhileRunning::CDialog_ShutdownWhileRunning(Clock clock, QWidget* parent)
    : CCountdownDialog(parent, life_cycle::ECountdown::ShutdownWhileRunning, std::move(clock), {},
                       "Warning: Morvantis is still running...",
                       "You are attempting to shutdown or logoff from this session while Morvantis is running.\n\n"
                       "If this is indeed your intention please close Morvantis first.",
                       nullptr, "Cancel")
{
    // Centred on the desktop, not on a window.
    if (QScreen* screen = QGuiApplication::primaryScreen())
    {
        // The size must be settled before rect() is used for centring. On an available area of
        // 1920 x 1040 at 0,0 a 400 x 200 dialog goes to 959 - 199 = 760 and 519 - 99 = 420.
        // Without a primary screen the position is left alone.
        adjustSize();
        move(screen->availableGeometry().center() - rect().center());
    }
}
