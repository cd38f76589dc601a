/*
 * Drives the application's life cycle dialogs directly, without a running program, and checks
 * their texts, buttons, results and countdowns. The dialogs that watch a clock take it as a
 * callback, so a test moves a local variable and then calls the tick handler by hand; the live
 * close instead counts its ticks. Buttons and labels are looked up by object name, which ties
 * these tests to the names the dialogs give their children. The instance tests add two lock
 * objects on one path, the first standing for the running program and the second for the one that
 * waits.
 */
#include "ui/dialogs/app/life_cycle_dialogs.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "app/editor/editor_test_support.h"
#include "app/instance_control.h"
#include "core/test_support.h"
#include "ui/controls/snapshot_test_support.h"

namespace life_cycle_dialogs_test {

using editor_test::App;

// A missing label gives an empty string, so the caller's text check fails instead of the test
// crashing.
QString TextOf(const QDialog& dialog)
{
    auto* text = dialog.findChild<QLabel*>("text");
    return text ? text->text() : QString();
}

// Null when no push button has that object name; the shutdown test relies on this to show that its
// dialog has no OK.
QPushButton* Button(const QDialog& dialog, const char* name)
{
    return dialog.findChild<QPushButton*>(name);
}

// The two plain close questions: OK confirms, Cancel keeps; nothing waits.
TEST(LifeCycleDialogs, TheApplicationAndConfigurationCloseAskAndOkConfirms)
{
    App();
    struct SCase
    {
        const char* snapshot;
        std::function<std::unique_ptr<QDialog>()> make;
        const char* question;
        const char* okLine;
    };
    const SCase cases[] = {
        {"application-close", [] { return std::make_unique<CDialog_ApplicationClose>(); },
         "Are you sure that you want to close the application? ", "Press \"OK\" to close the application."},
        {"configuration-close", [] { return std::make_unique<CDialog_ConfigurationClose>(); },
         "Are you sure that you want to close the running configuration? ",
         "Press \"OK\" to close the configuration\n"},
    };
    for (const SCase& c : cases)
        for (const char* button : {"ok", "cancel"})
        {
            SCOPED_TRACE(std::string(c.snapshot) + " " + button);
            // Each button gets a dialog of its own, because the click ends it.
            std::unique_ptr<QDialog> dialog = c.make();
            EXPECT_EQ(dialog->windowTitle(), "Attention!");
            EXPECT_TRUE(TextOf(*dialog).startsWith(c.question)) << TextOf(*dialog).toStdString();
            EXPECT_TRUE(TextOf(*dialog).contains(c.okLine));
            // The first letter of the snapshot name picks the closing word: 'a' for the
            // application, otherwise the configuration.
            EXPECT_TRUE(TextOf(*dialog).endsWith("Press \"Cancel\" to continue without closing the " +
                                                 QString(c.snapshot[0] == 'a' ? "application." : "configuration.")));
            ASSERT_NE(Button(*dialog, button), nullptr);
            EXPECT_TRUE(Button(*dialog, "ok")->isEnabled());
            dialog->show();
            if (button[0] == 'o')
                snapshot_test::Save(*dialog, c.snapshot);
            Button(*dialog, button)->click();
            EXPECT_EQ(dialog->result(), button[0] == 'o' ? QDialog::Accepted : QDialog::Rejected);
            EXPECT_FALSE(dialog->isVisible());
        }
}

TEST(LifeCycleDialogs, TheLiveCloseCanOnlyBeConfirmedAfterTenSecondsButCancelledAtOnce)
{
    App();
    {
        CDialog_LiveConfigurationClose dialog;
        // The wait is counted in ticks: 100 ticks of 100 ms make the ten seconds.
        EXPECT_EQ(dialog.Timer().interval(), 100);
        EXPECT_TRUE(dialog.Timer().isActive());
        dialog.show();
        // Runs ticks 1 to 99, one short of the end, so the bar stands at 99 and OK is still
        // locked; the single tick further down is the hundredth.
        for (int tick = 1; tick < 100; ++tick)
            dialog.OnTimer();
        EXPECT_FALSE(dialog.OkButton()->isEnabled());
        EXPECT_TRUE(dialog.ProgressBar()->isVisible());
        EXPECT_EQ(dialog.ProgressBar()->value(), 99);
        // A click on the disabled OK does nothing.
        dialog.OkButton()->click();
        EXPECT_TRUE(dialog.isVisible());
        snapshot_test::Save(dialog, "live-configuration-close-waiting");
        dialog.OnTimer();
        EXPECT_TRUE(dialog.OkButton()->isEnabled());
        EXPECT_FALSE(dialog.ProgressBar()->isVisible());
        EXPECT_FALSE(dialog.Timer().isActive());
        snapshot_test::Save(dialog, "live-configuration-close-ready");
        dialog.OkButton()->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    // A fresh dialog without a single tick, to show that Cancel does not depend on the wait.
    CDialog_LiveConfigurationClose dialog;
    dialog.show();
    Button(dialog, "cancel")->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
}

/// A held instance lock, and the second instance's try on it, in a folder of their own.
struct SHeldLock
{
    // Declared before the locks, so it is destroyed after them and the lock file's folder outlives
    // both.
    test_support::TempFolder folder{"morvantis-lock"};
    CxLockFile first{folder / kInstanceLockName};
    CxLockFile second{folder / kInstanceLockName};
};

TEST(LifeCycleDialogs, ASecondInstanceStartsWhenTheFirstEndsWithinThirtySecondsOtherwiseItEnds)
{
    App();
    struct SCase
    {
        uint64_t releaseAtMs;  // 0: never
        int result;
        uint64_t endedAtMs;
    };
    // With a release at 12'000 the 120th tick gets the lock. Without one, the tick at 30'000 still
    // waits and the next, at 30'100, ends the dialog as rejected.
    const SCase cases[] = {{12'000, QDialog::Accepted, 12'000}, {0, QDialog::Rejected, 30'100}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.releaseAtMs);
        SHeldLock lock;
        // Must be held before the dialog is built, since the dialog already tries the lock during
        // construction and would end at once.
        ASSERT_TRUE(lock.first.TryLock(0));
        // A start far from zero shows that the countdown runs from the moment of construction, not
        // from the clock's absolute value.
        uint64_t now = 1'000'000;
        CDialog_InstanceRunning dialog([&] { return now; },
                                       [&] { return lock.second.TryLock(0); });
        EXPECT_EQ(dialog.CountdownText(), "Application will close in 30 seconds...");
        EXPECT_FALSE(dialog.HasEnded());
        dialog.show();
        if (c.releaseAtMs == 0)
            snapshot_test::Save(dialog, "instance-running");
        uint64_t elapsed = 0;
        // The 40'000 limit keeps a dialog that never ends from hanging the test; the check of the
        // elapsed time then fails.
        while (!dialog.HasEnded() && elapsed < 40'000)
        {
            elapsed += 100;
            now += 100;
            // Released before the tick of the same step, so that very tick finds the lock free and
            // the end falls exactly on the release time.
            if (c.releaseAtMs != 0 && elapsed == c.releaseAtMs)
                lock.first.Release();
            dialog.OnTimer();
        }
        EXPECT_EQ(dialog.result(), c.result);
        EXPECT_EQ(elapsed, c.endedAtMs);
        // The successful try is also the acquisition: after acceptance the second instance holds
        // the lock, after a timeout it does not.
        EXPECT_EQ(lock.second.IsHeld(), c.result == QDialog::Accepted);
        EXPECT_FALSE(dialog.Timer().isActive());
    }
}

TEST(LifeCycleDialogs, ALockFreeAtTheFirstUpdateEndsTheWaitBeforeItShows)
{
    App();
    SHeldLock lock;
    // The lock is free and the clock stands still, so only the try made during construction can
    // end the wait.
    CDialog_InstanceRunning dialog([] { return uint64_t{0}; }, [&] { return lock.second.TryLock(0); });
    EXPECT_TRUE(dialog.HasEnded());
    EXPECT_EQ(dialog.Run(), QDialog::Accepted);  // returns at once, nothing shown
    EXPECT_FALSE(dialog.isVisible());
}

TEST(LifeCycleDialogs, TheRestartStartsAfterTenSecondsOrOnStartNowAndAbortStopsIt)
{
    App();
    struct SCase
    {
        const char* button;  // null: wait
        int result;
    };
    for (const SCase& c : {SCase{nullptr, QDialog::Accepted}, SCase{"ok", QDialog::Accepted},
                           SCase{"cancel", QDialog::Rejected}})
    {
        SCOPED_TRACE(c.button ? c.button : "wait");
        uint64_t now = 0;
        CDialog_InstanceMonitoring dialog([&] { return now; });
        dialog.show();
        EXPECT_EQ(dialog.CountdownText(), "Application will restart in 10 seconds...");
        ASSERT_NE(Button(dialog, "ok"), nullptr);
        EXPECT_EQ(Button(dialog, "ok")->text(), "Start now");
        EXPECT_EQ(Button(dialog, "cancel")->text(), "Abort");
        if (!c.button)
        {
            snapshot_test::Save(dialog, "instance-monitoring");
            // The loop's last tick sees 10'000 and shows 0 seconds. The loop then leaves the clock
            // at 10'100, and the extra tick after it ends the dialog.
            for (now = 100; now <= 10'000; now += 100)
                dialog.OnTimer();
            EXPECT_EQ(dialog.CountdownText(), "Application will restart in 0 seconds...");
            EXPECT_FALSE(dialog.HasEnded()) << "0 is shown before it ends";
            dialog.OnTimer();
        }
        else
            Button(dialog, c.button)->click();
        EXPECT_EQ(dialog.result(), c.result);
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST(LifeCycleDialogs, TheShutdownWarningClosesItselfAfterTenSeconds)
{
    App();
    // Each timer tick adds 1000 to this clock, so the ten seconds pass in about as many ticks
    // instead of in real time.
    uint64_t now = 500;
    CDialog_ShutdownWhileRunning dialog([&] { return now; });
    EXPECT_EQ(dialog.windowTitle(), "Warning: Morvantis is still running...");
    EXPECT_EQ(Button(dialog, "ok"), nullptr);
    // Run modally as the message handler does; the fake clock moves on each timer tick.
    QObject::connect(&dialog.Timer(), &QTimer::timeout, &dialog, [&] { now += 1000; }, Qt::DirectConnection);
    bool snapped = false;
    // Queued beforehand because Run() blocks; the snapshot is taken from inside the dialog's own
    // event loop.
    QTimer::singleShot(0, &dialog, [&] {
        snapshot_test::Save(dialog, "shutdown-while-running");
        snapped = true;
    });
    // Running out counts as rejected; there is no OK here that could accept.
    EXPECT_EQ(dialog.Run(), QDialog::Rejected);
    EXPECT_TRUE(snapped);
    EXPECT_EQ(dialog.CountdownText(), "This message will close in 0 seconds...");
}

}  // namespace life_cycle_dialogs_test
