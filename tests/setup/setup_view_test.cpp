// SPDX-License-Identifier: GPL-3.0-or-later
// The setup window's five steps, its checks every second and Done, on the real widgets.
#include "app/setup_window.h"
#include "setup/setup_view.h"
#include "tests/support/desktop_fixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace voxlet {
namespace {

using State = StepRow::State;

// Drives the real window through the fakes of the desktop fixture: a test sets a state on the
// inbox, the settings, the login item or the key events, then reads the row's content, its second
// label and its visible buttons. Inbox changes show at once, while trust and the login item are
// polled, so those tests advance the virtual clock by a second. Content is built anew after a
// close, and tests of fonts and themes rely on that to get widgets made under the new look.
class SetupViewTest : public test::DesktopFixture
{
protected:
    // Every test starts with iCloud and the model ready; a test that needs another start calls
    // show() again before it opens the window.
    void SetUp() override
    {
        DesktopFixture::SetUp();
        show(CloudState::ready(), TranscriberState::ready());
    }

    // Font and palette belong to the application, which outlives the test, so a change left in
    // place would alter the sizes and colours that later tests measure.
    void TearDown() override
    {
        QApplication::setFont(originalFont);
        QApplication::setPalette(originalPalette);
        DesktopFixture::TearDown();
    }

    // The window as the menu opens it; a new content each time it was closed.
    SetupView& open()
    {
        window.open();
        return *window.view();
    }
    // The window opened anew with the application's font at `points`; TearDown puts the font back.
    SetupView& openAtFontSize(int points)
    {
        // Starts from the original font each time, so sizes set in a loop do not build on one
        // another. The font is set before the window opens so that the widgets are created with
        // it.
        QFont font = originalFont;
        font.setPointSize(points);
        QApplication::setFont(font);
        return open();
    }
    // Closed, with its content gone, so that the next open() builds it from the current look.
    static void closeAndDelete(SetupView& view)
    {
        view.close();
        // Qt does not carry out a deferred deletion in a plain processEvents() call from the same
        // loop level, so it is sent explicitly. The caller's reference to the view must not be
        // used afterwards.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // isVisibleTo(row) asks whether a button would show if the row did, so the answer does not
    // depend on the window being on screen, and hidden buttons are left out.
    QStringList buttons(StepRow* row) const
    {
        QStringList texts;
        for (QPushButton* button : row->findChildren<QPushButton*>()) {
            if (button->isVisibleTo(row))
                texts.append(button->text());
        }
        return texts;
    }
    // Returns straight after the click: the click can change the row, which makes its controls
    // again, and the rest of the list might then point at buttons that are gone. If no visible
    // button has the text, the test is marked as failed but goes on.
    void press(StepRow* row, const QString& text)
    {
        for (QPushButton* button : row->findChildren<QPushButton*>()) {
            if (button->text() == text && button->isVisibleTo(row))
                return button->click();
        }
        ADD_FAILURE() << "no button " << text.toStdString();
    }
    // Relies on the order of the row's labels, title at 0 and detail at 1. A label added before
    // the detail would shift this and the other places that use at(1).
    QString shownDetail(StepRow* row) const { return row->findChildren<QLabel*>().at(1)->text(); }

    // Read while the fixture is constructed, before any test has changed the look, so TearDown has
    // the true originals.
    const QFont originalFont = QApplication::font();
    const QPalette originalPalette = QApplication::palette();
    int retries = 0;
    int accountPages = 0;
    // The window calls this function whenever it needs new content, so the inbox is looked up at
    // that moment and not when the fixture is built. Declared last, the window is destroyed before
    // the counters its callbacks write to.
    SetupWindow window {[this] {
        return new SetupView({*inbox, settings, delivery, loginItem, telemetry, clock, [this] { ++accountPages; },
                              [this] { ++retries; }});
    }};
};

// Each state has its own sentence and its own buttons. A reason is put into the sentence as it
// stands, full stop included: "The request timed out." gives "(The request timed out.)."
TEST_F(SetupViewTest, TheICloudRowForEachCloudState)
{
    struct Case
    {
        CloudState cloud;
        State state;
        QString detail;
        QStringList buttons;
    };
    const Case cases[] = {
        {CloudState::checking(), State::working, "Checking your iCloud account…", {}},
        {CloudState::ready(),
         State::done,
         "Connected. Recordings travel through your own private iCloud; we never see them.",
         {}},
        {CloudState::noAccount(),
         State::problem,
         "Sign in to iCloud on this Mac with the same Apple Account as your iPhone and Apple Watch.",
         {"Open Settings", "Check Again"}},
        {CloudState::needsAttention(),
         State::problem,
         "You're signed in, but macOS needs something before apps can use iCloud: open Apple Account in System "
         "Settings and follow what it asks.",
         {"Open Settings", "Check Again"}},
        {CloudState::stuck(),
         State::problem,
         "You're signed in, but iCloud on this Mac isn't responding. Restarting it usually fixes this in a few "
         "seconds; if not, restart your Mac.",
         {"Restart iCloud", "Check Again"}},
        {CloudState::unavailable("The request timed out."),
         State::problem,
         "Couldn't reach iCloud (The request timed out.). Check your internet connection.",
         {"Try Again"}},
        {CloudState::busy("The cloud store is busy: another program is writing to it."),
         State::problem,
         "iCloud is busy (The cloud store is busy: another program is writing to it.). It tries again on its own.",
         {"Try Again"}},
    };
    // One open row goes through all the states in turn, so the table also checks that the buttons
    // of the state before are gone.
    StepRow* row = open().row(SetupView::iCloudStep);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail.toStdString());
        inbox->setCloud(c.cloud);
        EXPECT_EQ(row->content().title, "iCloud");
        EXPECT_EQ(row->content().state, c.state);
        EXPECT_EQ(shownDetail(row), c.detail);
        EXPECT_EQ(buttons(row), c.buttons);
    }

    // The table ends in the busy state, which offers only "Try Again"; the state has to go back to
    // one that has "Open Settings".
    inbox->setCloud(CloudState::noAccount());
    press(row, "Open Settings");
    EXPECT_EQ(accountPages, 1);
}

TEST_F(SetupViewTest, TheSpeechModelRowForEachModelState)
{
    struct Case
    {
        TranscriberState model;
        State state;
        QString detail;
        std::optional<double> progress;
        QStringList buttons;
    };
    // The percentage is cut, not rounded: 0.999 shows as 99%, so 100% does not appear while the
    // download is still running.
    const Case cases[] = {
        {TranscriberState::downloading(0.42),
         State::working,
         "Downloading once, about 1.5 GB. Keep this Mac online. 42%",
         0.42,
         {}},
        {TranscriberState::downloading(0.999),
         State::working,
         "Downloading once, about 1.5 GB. Keep this Mac online. 99%",
         0.999,
         {}},
        {TranscriberState::failed("No internet connection"),
         State::problem,
         "Download failed: No internet connection. It retries on its own.",
         std::nullopt,
         {"Retry Now"}},
        {TranscriberState::idle(), State::working, "Getting the speech model ready…", std::nullopt, {}},
        {TranscriberState::loading(), State::working, "Getting the speech model ready…", std::nullopt, {}},
        {TranscriberState::ready(),
         State::done,
         "Ready. Speech turns into text right here on your Mac.",
         std::nullopt,
         {}},
    };
    StepRow* row = open().row(SetupView::speechModelStep);
    // Looked up once for all states: the row has to keep this bar and hide it, since the pointer
    // would dangle if the bar were made anew.
    QProgressBar* bar = row->findChild<QProgressBar*>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail.toStdString());
        inbox->setModel(c.model);
        EXPECT_EQ(row->content().state, c.state);
        EXPECT_EQ(shownDetail(row), c.detail);
        EXPECT_EQ(buttons(row), c.buttons);
        EXPECT_EQ(bar->isVisibleTo(row), c.progress.has_value());
        // The bar cuts its value the same way as the text. With a maximum of 100, for example,
        // 0.999 gives 99.
        if (c.progress)
            EXPECT_EQ(bar->value(), int(*c.progress * bar->maximum()));
    }

    // The last row of the table left the model ready, a state without a button, so the failure is
    // set again.
    inbox->setModel(TranscriberState::failed("No internet connection"));
    press(row, "Retry Now");
    EXPECT_EQ(retries, 1);
}

TEST_F(SetupViewTest, TurnOnThenTrustGrantedIsDoneAtTheNextTick)
{
    settings.setAutoPasteEnabled(false);
    keyEvents.trusted = false;
    StepRow* row = open().row(SetupView::autoPasteStep);
    EXPECT_EQ(row->content().state, State::optional);
    EXPECT_EQ(shownDetail(row), "Off. Text is copied and you paste it yourself.");

    // Forgets whatever was called while the window opened, so the check below sees only what "Turn
    // On" causes.
    keyEvents.calls.clear();
    press(row, "Turn On");
    EXPECT_TRUE(settings.autoPasteEnabled());
    EXPECT_FALSE(keyEvents.calls.contains("requestTrust")) << "written directly, no prompt";
    // The setting alone is not enough: switched on but not yet trusted, the step counts as a
    // problem and offers the way to the system's permission.
    EXPECT_EQ(row->content().state, State::problem);
    EXPECT_EQ(buttons(row), QStringList({"Allow…"}));
    press(row, "Allow…");
    EXPECT_TRUE(keyEvents.calls.contains("requestTrust"));

    keyEvents.trusted = true;
    // The clock has not moved since the window opened, so 999 ms is just short of the first check
    // and one more millisecond completes it. The new trust must not show before that.
    clock.advance(std::chrono::milliseconds(999));
    EXPECT_EQ(row->content().state, State::problem);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(row->content().state, State::done);
    EXPECT_EQ(shownDetail(row), "On. Text is pasted where your cursor is.");
}

TEST_F(SetupViewTest, OpenAtLoginIsTurnedOnWhenShownUntilSetupIsDone)
{
    StepRow* row = open().row(SetupView::openAtLoginStep);
    // Exactly one request, made by opening the window; nothing has been clicked yet.
    EXPECT_EQ(loginItem.requests, QList<bool>({true}));
    EXPECT_EQ(row->content().state, State::done);
    EXPECT_EQ(shownDetail(row), "Starts with your Mac, so recordings always arrive.");

    QCheckBox* toggle = row->findChild<QCheckBox*>();
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->isChecked());
    // A click by the user works at once and in both places: the system's login item goes off and
    // the row's text changes without a tick.
    toggle->click();
    EXPECT_FALSE(loginItem.enabled);
    EXPECT_EQ(row->content().state, State::optional);
    EXPECT_EQ(shownDetail(row), "Off. Recordings only arrive while Voxlet is running.");

    // Switched on again behind the window's back: seen at the next tick.
    loginItem.enabled = true;
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(toggle->isChecked());

    loginItem.enabled = false;
    loginItem.refusing = true;
    toggle->click();
    EXPECT_FALSE(toggle->isChecked()) << "falls back to what the system reports";

    window.view()->close();
    settings.setSetupDone(true);
    // The earlier requests are cleared so that the list shows only what the next opening does.
    // Once setup is done, opening the window must leave the user's choice alone.
    loginItem.requests.clear();
    open();
    EXPECT_TRUE(loginItem.requests.isEmpty());
}

TEST_F(SetupViewTest, TryItTurnsDoneWhenARecordingArrivesAndWaitsAgainWhenReopened)
{
    // The count at the moment of opening is the baseline, not zero: 3 earlier recordings leave the
    // step waiting, and the fourth completes it.
    inbox->setReceivedCount(3);
    StepRow* row = open().row(SetupView::tryItStep);
    EXPECT_EQ(row->content().state, State::waiting);
    inbox->setReceivedCount(4);
    EXPECT_EQ(row->content().state, State::done);
    EXPECT_EQ(shownDetail(row), "It works! Your words just arrived on this Mac.");

    window.view()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The new content takes 4 as its baseline, so the recording that finished the step before does
    // not count again.
    EXPECT_EQ(open().row(SetupView::tryItStep)->content().state, State::waiting);
}

// Counts the paint events of a widget and its children.
class PaintCounter : public QObject
{
public:
    // Only the children that exist now get the filter. Widgets created later are not counted, so
    // the counter is made after the window has built its rows.
    explicit PaintCounter(QWidget& root)
    {
        root.installEventFilter(this);
        for (QWidget* child : root.findChildren<QWidget*>())
            child->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // False lets the event go on to its widget; true would swallow it and the window would not
        // be painted.
        return false;
    }
};

// The window stays open on screen while the user sets things up elsewhere: a check that finds
// nothing new must not draw it again.
TEST_F(SetupViewTest, ATickThatFindsNothingNewDrawsNothing)
{
    SetupView& view = open();
    PaintCounter painted(view);
    // No window manager here to activate it; then it is on screen, drawn once.
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();
    // Shows that the counter does see paint events. Without this, the zero expected below would
    // prove nothing.
    ASSERT_GT(painted.count, 0);
    painted.count = 0;
    // Events are processed after each tick because a repaint is only queued by update(); without
    // that the count would stay at zero whatever the tick did.
    for (int tick = 0; tick < 5; ++tick) {
        clock.advance(std::chrono::seconds(1));
        QApplication::processEvents();
    }
    EXPECT_EQ(painted.count, 0);

    // The login item is changed behind the window, so only the check at the next tick can discover
    // it.
    loginItem.enabled = !loginItem.enabled;
    clock.advance(std::chrono::seconds(1));
    QApplication::processEvents();
    EXPECT_GT(painted.count, 0) << "a change is still drawn at the next tick";
}

// Controls are made again whenever a row changes, after Done: Tab must still go down the rows
// as they stand, then to Done.
TEST_F(SetupViewTest, TabFollowsTheRowsOnScreenThenDone)
{
    show(CloudState::noAccount(), TranscriberState::ready());
    settings.setAutoPasteEnabled(false);
    SetupView& view = open();
    show(CloudState::unavailable("Offline"), TranscriberState::ready()); // the iCloud row's controls change
    QApplication::setActiveWindow(&view);

    // The expected order comes from the widgets themselves: the steps from top to bottom, the
    // visible controls of each in child order, then Done.
    QList<QWidget*> onScreen;
    for (const auto step : {SetupView::iCloudStep, SetupView::speechModelStep, SetupView::autoPasteStep,
                            SetupView::openAtLoginStep, SetupView::tryItStep}) {
        for (QAbstractButton* control : view.row(step)->findChildren<QAbstractButton*>()) {
            if (control->isVisibleTo(&view))
                onScreen.append(control);
        }
    }
    for (QPushButton* button : view.findChildren<QPushButton*>()) {
        if (button->text() == "Done")
            onScreen.append(button);
    }
    // At least "Try Again", "Turn On", the login checkbox and Done; with fewer, the comparison
    // would say little about the order.
    ASSERT_GE(onScreen.size(), 4);

    onScreen.first()->setFocus();
    QList<QWidget*> reached;
    // The focus is noted before each Tab, so the widget that already has it comes first, and the
    // place reached by the last Tab is not recorded.
    for (qsizetype i = 0; i < onScreen.size(); ++i) {
        reached.append(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(reached, onScreen);
}

TEST_F(SetupViewTest, DoneReportsEachStepStoresSetupDoneAndCloses)
{
    show(CloudState::ready(), TranscriberState::downloading(0.3));
    // Auto-paste is switched on but not trusted, and that must be reported as not working.
    settings.setAutoPasteEnabled(true);
    keyEvents.trusted = false;
    SetupView& view = open();
    ASSERT_TRUE(view.isVisible());
    telemetry.startTelemetry();
    analytics.configuredWith = QStringLiteral("analytics.json");

    // No window manager here to activate it, as clicking into it would.
    QApplication::setActiveWindow(&view);
    // Return goes to the window itself and not to a button, so this also checks that Done answers
    // the key.
    QTest::keyClick(&view, Qt::Key_Return);

    ASSERT_FALSE(analytics.events.isEmpty());
    const auto& event = analytics.events.last();
    EXPECT_EQ(event.name, "setup_done");
    // 1 means that the step is done when the button is pressed. iCloud is ready; the login item
    // was turned on by opening the window; the download stands at 30%, auto-paste lacks trust and
    // no recording has arrived, so those three are 0.
    const EventParameters expected {{"icloud", qint64(1)},
                                    {"model", qint64(0)},
                                    {"autopaste", qint64(0)},
                                    {"login", qint64(1)},
                                    {"tested", qint64(0)}};
    EXPECT_EQ(event.parameters, expected);
    EXPECT_TRUE(settings.setupDone());
    EXPECT_FALSE(view.isVisible());
}

TEST_F(SetupViewTest, ALongDetailWrapsWithinTheWindowWidth)
{
    SetupView& view = open();
    StepRow* row = view.row(SetupView::iCloudStep);
    // Measured with the short "Connected." text, before the state with a much longer detail
    // replaces it.
    const int shortHeight = row->height();
    const int windowHeight = view.height();
    inbox->setCloud(CloudState::stuck());
    // The new text changes the layout only when the pending layout events are handled; the heights
    // read before that would still be the old ones.
    QApplication::processEvents();
    EXPECT_EQ(view.width(), SetupView::fixedWidth);
    EXPECT_LE(row->geometry().right(), SetupView::fixedWidth - 24);
    EXPECT_GT(row->height(), shortHeight);
    EXPECT_GT(view.height(), windowHeight) << "the window grows with its content";
    EXPECT_EQ(view.window()->windowTitle(), "Voxlet Setup");
}

TEST_F(SetupViewTest, ControlsSitLevelWithTheTitleAndTextKeepsItsInset)
{
    SetupView& view = open();
    inbox->setCloud(CloudState::stuck());
    QApplication::processEvents();
    StepRow* withButtons = view.row(SetupView::iCloudStep);
    const QRect detail = withButtons->findChildren<QLabel*>().at(1)->geometry();
    for (QPushButton* button : withButtons->findChildren<QPushButton*>()) {
        // Hidden buttons have no meaningful place in the layout.
        if (!button->isVisibleTo(withButtons))
            continue;
        EXPECT_EQ(button->geometry().top(), 14) << button->text().toStdString();
        // QRect::right() is the last column inside the rectangle, so the gap is left - right - 1:
        // a detail that ends at column 299 and a button that starts at 308 are 8 pixels apart.
        EXPECT_GE(button->geometry().left() - detail.right() - 1, 8) << button->text().toStdString();
    }

    // A row without controls gives its text the whole width, up to the 14 pixels of inset; the + 1
    // is again for the inclusive right().
    StepRow* withoutControls = view.row(SetupView::tryItStep);
    EXPECT_EQ(withoutControls->findChildren<QLabel*>().at(1)->geometry().right() + 1, withoutControls->width() - 14);
}

TEST_F(SetupViewTest, TheFooterHintWrapsInsteadOfLosingItsEnd)
{
    for (const int points : {9, 11, 13}) {
        SCOPED_TRACE(points);
        SetupView& view = openAtFontSize(points);
        QApplication::processEvents();
        QLabel* hint = nullptr;
        // Found by the start of its text, so a change to that wording must be made here too.
        for (QLabel* label : view.findChildren<QLabel*>()) {
            if (label->text().startsWith(QStringLiteral("Voxlet lives in your menu bar.")))
                hint = label;
        }
        ASSERT_TRUE(hint);
        EXPECT_GE(hint->width(), hint->minimumSizeHint().width());
        // heightForWidth() is the height the wrapped text needs at the label's actual width.
        // Anything less would hide the last line.
        EXPECT_GE(hint->height(), hint->heightForWidth(hint->width()));
        for (QPushButton* button : view.findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Done"))
                EXPECT_LE(button->geometry().right(), SetupView::fixedWidth);
        }
        // The next pass needs a view built with its own font size, so this one has to be gone
        // first.
        closeAndDelete(view);
    }
}

// A small screen at a large font: the whole window, Done included, stays on the screen and the
// steps scroll instead.
TEST_F(SetupViewTest, AWindowTallerThanTheScreenScrollsItsSteps)
{
    // Long details and a progress bar make the content tall, and the 30 point font makes it taller
    // still.
    show(CloudState::stuck(), TranscriberState::downloading(0.42));
    SetupView& view = openAtFontSize(30);
    QApplication::processEvents();
    const QRect screen = view.screen()->availableGeometry();
    // The frame counts too, since a title bar takes up room on the screen.
    EXPECT_LE(view.frameGeometry().height(), screen.height());

    QPushButton* done = nullptr;
    for (QPushButton* button : view.findChildren<QPushButton*>()) {
        if (button->text() == "Done")
            done = button;
    }
    ASSERT_TRUE(done);
    // Done may sit inside nested widgets, so its corner is converted to the window's coordinates;
    // the whole button has to be inside, not only its corner.
    EXPECT_TRUE(view.rect().contains(QRect(done->mapTo(&view, QPoint(0, 0)), done->size())));

    auto* steps = view.findChild<QScrollArea*>();
    ASSERT_TRUE(steps);
    // True only if the widget lies completely within the visible part of the scroll area.
    const auto inView = [steps](const QWidget* widget) {
        return steps->viewport()->rect().contains(
            QRect(widget->mapTo(steps->viewport(), QPoint(0, 0)), widget->size()));
    };
    // Tab from Done wraps round to the first step's first button, scrolled out of sight.
    QApplication::setActiveWindow(&view);
    done->setFocus();
    // Scrolled to the end first, so that the first row is out of sight and moving the focus there
    // must bring it back.
    steps->verticalScrollBar()->setValue(steps->verticalScrollBar()->maximum());
    QTest::keyClick(done, Qt::Key_Tab);
    ASSERT_TRUE(view.row(SetupView::iCloudStep)->isAncestorOf(QApplication::focusWidget()));
    EXPECT_TRUE(inView(QApplication::focusWidget()));

    StepRow* last = view.row(SetupView::tryItStep);
    steps->ensureWidgetVisible(last, 0, 0);
    const QRect lastOnScreen(last->mapTo(steps->viewport(), QPoint(0, 0)), last->size());
    // Only an overlap is asked for here: at this font size a row may be taller than the visible
    // area, and then it could not fit completely.
    EXPECT_TRUE(steps->viewport()->rect().intersects(lastOnScreen));

    closeAndDelete(view);
}

TEST_F(SetupViewTest, TheDividersShowOnALightAndADarkTheme)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QPalette palette = originalPalette;
        // Fixed colours replace the desktop's own, so that the contrast measured below is the same
        // on every machine.
        palette.setColor(QPalette::Window, dark ? QColor(0x2b, 0x2b, 0x2b) : QColor(0xef, 0xef, 0xef));
        palette.setColor(QPalette::WindowText, dark ? QColor(0xee, 0xee, 0xee) : QColor(0x10, 0x10, 0x10));
        QApplication::setPalette(palette);
        SetupView& view = open();
        QApplication::processEvents();
        const QImage shot = view.grab().toImage();
        int dividers = 0;
        for (QFrame* frame : view.findChildren<QFrame*>()) {
            // Labels and scroll areas are QFrames as well, so only the frames drawn as horizontal
            // lines are taken.
            if (frame->frameShape() != QFrame::HLine)
                continue;
            ++dividers;
            const QRect line(frame->mapTo(&view, QPoint(0, 0)), frame->size());
            int darkest = 255;
            int lightest = 0;
            // Goes down one column through the middle of the line and keeps both extremes, because
            // a divider can be drawn in more than one shade and either may be the one that shows.
            for (int y = line.top(); y <= line.bottom(); ++y) {
                const int gray = qGray(shot.pixel(line.center().x(), y));
                darkest = std::min(darkest, gray);
                lightest = std::max(lightest, gray);
            }
            const int background = qGray(palette.color(QPalette::Window).rgb());
            // With equal red, green and blue the gray is that same value: 239 for the light
            // background, 43 for the dark one. The light theme therefore needs a pixel of 219 or
            // darker, and the dark one a pixel of at least 63 or at most 23.
            EXPECT_GE(std::max(std::abs(darkest - background), std::abs(lightest - background)), 20);
        }
        // The exact count also keeps the test from passing when the search finds no divider at
        // all.
        EXPECT_EQ(dividers, 2);
        closeAndDelete(view);
    }
}

// A large font needs more room for a row's buttons than the design's width leaves: the window
// widens rather than cutting a button off.
TEST_F(SetupViewTest, ALargeFontKeepsEveryRowControlInside)
{
    // States that bring out buttons in the first three rows, together with auto-paste off, because
    // the buttons are what needs the width.
    show(CloudState::stuck(), TranscriberState::failed("No internet connection"));
    settings.setAutoPasteEnabled(false);
    for (const int points : {9, 18, 24}) {
        SCOPED_TRACE(points);
        SetupView& view = openAtFontSize(points);
        QApplication::processEvents();
        for (const auto step : {SetupView::iCloudStep, SetupView::speechModelStep, SetupView::autoPasteStep,
                                SetupView::openAtLoginStep}) {
            StepRow* row = view.row(step);
            // The row's right edge, taken in the window's coordinates, must not pass the window's
            // own.
            EXPECT_LE(row->mapTo(&view, QPoint(row->width(), 0)).x(), view.width());
            for (QAbstractButton* control : row->findChildren<QAbstractButton*>()) {
                if (control->isVisibleTo(row))
                    EXPECT_LE(control->geometry().right(), row->width() - 14) << control->text().toStdString();
            }
        }
        // Only the small font has to keep the design's width; at 18 and 24 points the window is
        // free to be wider.
        if (points == 9)
            EXPECT_EQ(view.width(), SetupView::fixedWidth);
        closeAndDelete(view);
    }
}

TEST_F(SetupViewTest, TheWelcomeTitleStaysLargerThanTheTextUnderIt)
{
    for (const int points : {9, 18, 30}) {
        SCOPED_TRACE(points);
        SetupView& view = openAtFontSize(points);
        const QLabel* title = nullptr;
        const QLabel* subtitle = nullptr;
        for (QLabel* label : view.findChildren<QLabel*>()) {
            if (label->text() == "Welcome to Voxlet")
                title = label;
            else if (label->text().startsWith("Press the button"))
                subtitle = label;
        }
        ASSERT_TRUE(title && subtitle);
        // QFontInfo reports the size really used, in pixels. QFont::pixelSize() would be -1 for a
        // font whose size was set in points.
        const int titleSize = QFontInfo(title->font()).pixelSize();
        EXPECT_GT(titleSize, QFontInfo(subtitle->font()).pixelSize());
        // A lower bound for small fonts: even at 9 points the title must not shrink below 22
        // pixels.
        EXPECT_GE(titleSize, 22);
        EXPECT_LE(title->sizeHint().width(), title->width()) << "the title is not cut off";
        closeAndDelete(view);
    }
}

// The desktop switches to a dark theme while the window is open: the dimmed texts turn light
// with it instead of staying dark on the now dark background.
TEST_F(SetupViewTest, DimmedTextsFollowAChangeOfTheme)
{
    // Starts from a known light palette, so the change to dark is a real one whatever the desktop
    // uses.
    QPalette light = originalPalette;
    light.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
    light.setColor(QPalette::WindowText, QColor(0x10, 0x10, 0x10));
    QApplication::setPalette(light);
    SetupView& view = open();
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    // The window is already open here: existing widgets have to take the new colours, with no
    // rebuild to help them.
    QApplication::setPalette(dark);
    QApplication::processEvents();

    QList<const QWidget*> dimmed {view.row(SetupView::iCloudStep)->findChildren<QLabel*>().at(1)};
    for (QLabel* label : view.findChildren<QLabel*>()) {
        if (label->text().startsWith("Press the button") || label->text().startsWith("Voxlet lives"))
            dimmed.append(label);
    }
    // The iCloud detail, the subtitle and the footer hint. If a text were reworded the search
    // would miss it, and this count tells.
    ASSERT_EQ(dimmed.size(), 3);
    for (const QWidget* widget : dimmed) {
        const QColor text = widget->palette().color(QPalette::WindowText);
        // rgb() leaves the transparency out, so the colour is compared here and the dimming
        // separately below: a dimmed text has the theme's text colour with an alpha under 1.
        EXPECT_EQ(text.rgb(), QColor(0xee, 0xee, 0xee).rgb())
            << qobject_cast<const QLabel*>(widget)->text().toStdString();
        EXPECT_LT(text.alphaF(), 1.0);
    }
    // Compared as whole colours, alpha included, so a title that had become translucent would
    // fail.
    EXPECT_EQ(view.row(SetupView::iCloudStep)->findChildren<QLabel*>().at(0)->palette().color(QPalette::WindowText),
              QColor(0xee, 0xee, 0xee))
        << "titles are not dimmed";
    view.close();
}

// A screen reader hears which step a control belongs to, and what each step's mark shows.
TEST_F(SetupViewTest, EachRowAndItsMarkHaveAccessibleNames)
{
    // Together with auto-paste off, this gives each of the five rows a different mark. "Open at
    // login" is done because opening the window turned it on.
    show(CloudState::stuck(), TranscriberState::downloading(0.42));
    settings.setAutoPasteEnabled(false);
    SetupView& view = open();
    struct Case
    {
        SetupView::Step step;
        QString title;
        QString mark;
    };
    const Case cases[] = {
        {SetupView::iCloudStep, "iCloud", "Needs attention"},
        {SetupView::speechModelStep, "Speech model", "In progress"},
        {SetupView::autoPasteStep, "Auto-paste", "Off"},
        {SetupView::openAtLoginStep, "Open at login", "Done"},
        {SetupView::tryItStep, "Try it", "Waiting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        StepRow* row = view.row(c.step);
        QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(row);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->text(QAccessible::Name), c.title);
        EXPECT_EQ(shown->text(QAccessible::Description), shownDetail(row));
        // The names are gathered and searched, so the loop does not depend on where in the row the
        // mark and the detail come.
        QStringList parts;
        for (int i = 0; i < shown->childCount(); ++i)
            parts.append(shown->child(i)->text(QAccessible::Name));
        EXPECT_TRUE(parts.contains(c.mark)) << parts.join(" | ").toStdString();
        EXPECT_TRUE(parts.contains(shownDetail(row))) << parts.join(" | ").toStdString();
    }

    // The mark's name has to follow a change of state while the window is open. Here the mark is
    // expected as the row's first child.
    inbox->setCloud(CloudState::ready());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(view.row(SetupView::iCloudStep))->child(0)->text(QAccessible::Name),
              "Done");
}

TEST_F(SetupViewTest, Screenshots)
{
    show(CloudState::checking(), TranscriberState::downloading(0.42));
    settings.setAutoPasteEnabled(false);
    SetupView& first = open();
    QApplication::processEvents();
    test::saveScreenshot(first.grab().toImage(), "setup-first-launch");

    // The same window goes on to the next look, as it would for a user, instead of being opened
    // again.
    show(CloudState::ready(), TranscriberState::ready());
    press(first.row(SetupView::autoPasteStep), "Turn On");
    // One more than the present count, so it is a new arrival whatever the count was when the
    // window opened.
    inbox->setReceivedCount(inbox->receivedCount() + 1);
    QApplication::processEvents();
    test::saveScreenshot(first.grab().toImage(), "setup-all-done");

    show(CloudState::stuck(), TranscriberState::failed("No internet connection"));
    QApplication::processEvents();
    test::saveScreenshot(first.grab().toImage(), "setup-problems");
    // Later trouble with iCloud or the model does not undo a step that a recording has already
    // completed.
    EXPECT_EQ(first.row(SetupView::tryItStep)->content().state, State::done);
}

} // namespace
} // namespace voxlet
