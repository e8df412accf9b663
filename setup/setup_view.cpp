// SPDX-License-Identifier: GPL-3.0-or-later
#include "setup/setup_view.h"

#include "core/settings.h"
#include "core/telemetry.h"
#include "delivery/delivery.h"
#include "inbox/inbox.h"
#include "platform/clock/clock.h"
#include "platform/login/login_item.h"
#include "setup/auto_paste_row.h"
#include "setup/icloud_row.h"
#include "setup/open_at_login_row.h"
#include "setup/setup_style.h"
#include "setup/speech_model_row.h"
#include "setup/try_it_row.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

namespace voxlet {

namespace {

QFrame* divider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // Faint on a light or a dark theme alike.
    dim(line, 0.16f);
    return line;
}

QLabel* secondaryLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    dim(label);
    return label;
}

} // namespace

// The flags are read through m_services, not through the parameter, which has been moved from by
// then. m_services must therefore be initialised before them.
SetupView::SetupView(SetupServices services, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_isTrusted(m_services.delivery.isAccessibilityTrusted())
    , m_autoPasteOn(m_services.delivery.isAutoPasteEnabled())
    , m_openAtLogin(m_services.loginItem.isEnabled())
{
    // Child widgets inherit this palette, so the highlight set here also reaches controls that are
    // made later.
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, accentColor());
    setPalette(tinted);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(makeHeader());
    stack->addWidget(divider());
    stack->addWidget(makeSteps());
    stack->addWidget(divider());
    stack->addWidget(makeFooter());
    setFixedWidth(fixedWidth);

    Inbox& inbox = m_services.inbox;
    // Connected only once the header, steps and footer exist: showRows writes into m_rows, ends
    // the Tab chain at m_done and measures the finished layout.
    connect(&inbox, &Inbox::cloudChanged, this, &SetupView::showRows);
    connect(&inbox, &Inbox::modelChanged, this, &SetupView::showRows);
    connect(&inbox, &Inbox::receivedCountChanged, this, &SetupView::showRows);
    showRows();
}

// The hide done by QWidget's own destructor comes too late to reach hideEvent here, so the pending
// sleep is cancelled at this point.
SetupView::~SetupView()
{
    if (m_ticks)
        m_ticks->cancel();
}

QWidget* SetupView::makeHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(16);
    auto* icon = new QLabel;
    icon->setFixedSize(64, 64);
    icon->setPixmap(QApplication::windowIcon().pixmap(64, 64));
    icon->setScaledContents(true);
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("Welcome to Voxlet"));
    QFont font = title->font();
    // 22 pixels over a 13-pixel body text: a larger font for reading keeps the title above it.
    font.setPixelSize(std::max(22, QFontInfo(font).pixelSize() * 22 / 13));
    font.setBold(true);
    title->setFont(font);
    text->addWidget(title);
    text->addWidget(secondaryLabel(QStringLiteral("Press the button on your iPhone or Apple Watch and speak. The text "
                                                  "lands wherever your cursor is on this Mac.")));
    row->addLayout(text, 1);
    return header;
}

// The steps scroll only when the whole window would not fit on the screen (a small screen at a
// large scale or font); Tab still brings each control into view.
QWidget* SetupView::makeSteps()
{
    auto* steps = new QWidget;
    auto* stack = new QVBoxLayout(steps);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(14);
    for (StepRow*& row : m_rows) {
        row = new StepRow;
        stack->addWidget(row);
    }
    m_steps = new QScrollArea;
    m_steps->setFrameShape(QFrame::NoFrame);
    m_steps->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_steps->setFocusPolicy(Qt::NoFocus);
    m_steps->setWidgetResizable(true);
    m_steps->setWidget(steps);
    // The area itself scrolls to a control only when Tab moves between its own children.
    connect(qApp, &QApplication::focusChanged, m_steps, [this](QWidget*, QWidget* now) {
        if (now && m_steps->widget()->isAncestorOf(now))
            m_steps->ensureWidgetVisible(now);
    });
    return m_steps;
}

QWidget* SetupView::makeFooter()
{
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(24, 16, 24, 16);
    // The hint takes the width beside the button and wraps in it when a large font needs more.
    QLabel* hint = secondaryLabel(QStringLiteral("Voxlet lives in your menu bar. Reopen this from its menu → Setup…"));
    QFont callout = hint->font();
    callout.setPointSizeF(callout.pointSizeF() * 0.92);
    hint->setFont(callout);
    row->addWidget(hint, 1);

    m_done = new QPushButton(QStringLiteral("Done"));
    m_done->setMinimumHeight(32);
    m_done->setMinimumWidth(88);
    m_done->setDefault(true);
    connect(m_done, &QPushButton::clicked, this, &SetupView::finishSetup);
    row->addWidget(m_done);
    // Return runs Done from anywhere in the window, as a dialog's default button does.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Qt tells the main Return key from the keypad's Enter, so each needs its own shortcut.
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, &SetupView::finishSetup);
    }
    return footer;
}

// Can be called again at any time after construction, as it sets each row's whole content. The
// callbacks capture this, so whatever keeps them must not outlive the view.
void SetupView::showRows()
{
    const SetupActions actions {
        .openAccountSettings = m_services.openAccountSettings,
        .checkAgain = [this] { m_services.inbox.resetAndCheck(); },
        .restartICloud = [this] { m_services.inbox.restartICloud(); },
        .retryModel = m_services.retryModel,
        .requestAccessibility = [this] { m_services.delivery.requestAccessibility(); },
        .enableAutoPaste = [this] { enableAutoPaste(); },
        .setOpenAtLogin = [this](bool on) { setOpenAtLogin(on); },
    };
    const Inbox& inbox = m_services.inbox;
    // iCloud, the model and the received count are read live from the inbox, while auto-paste and
    // login use the cached flags. Code that changes one of those must update its flag before
    // calling this.
    m_rows[iCloudStep]->setContent(iCloudRow(inbox.cloud(), actions));
    m_rows[speechModelStep]->setContent(speechModelRow(inbox.model(), actions));
    m_rows[autoPasteStep]->setContent(autoPasteRow(m_autoPasteOn, m_isTrusted, actions));
    m_rows[openAtLoginStep]->setContent(openAtLoginRow(m_openAtLogin, actions));
    m_rows[tryItStep]->setContent(tryItRow(m_receivedAtOpen, inbox.receivedCount()));
    // Comes after the rows are filled, because setContent may have replaced the controls being
    // chained; the height also depends on the new texts.
    orderTabs();
    fitToContent();
}

// A row's controls are made whenever they change, after Done, and a new widget joins the end of
// the Tab chain: Tab must follow the rows as they stand on screen, then reach Done.
void SetupView::orderTabs()
{
    // Links neighbours in pairs: with controls A and B, the calls are A to B and then B to Done.
    // Without any visible control, the chain is left alone.
    QWidget* previous = nullptr;
    for (StepRow* row : m_rows) {
        for (QAbstractButton* control : row->findChildren<QAbstractButton*>()) {
            if (control->isHidden())
                continue; // replaced, and going
            if (previous)
                setTabOrder(previous, control);
            previous = control;
        }
    }
    if (previous)
        setTabOrder(previous, m_done);
}

// The window takes its content's height at the fixed width, as far as the screen has room; it is
// only wider when a large font leaves a row's text and buttons no room side by side. A detail
// that wraps differently changes its row's height while the rows' holder keeps its size, so
// every nested layout is recomputed from the top down, not only those whose widget is resized.
void SetupView::fitToContent()
{
    const QList<QLayout*> layouts = findChildren<QLayout*>();
    for (QLayout* nested : layouts)
        nested->invalidate();
    QLayout* rows = m_steps->widget()->layout();
    int width = std::max({fixedWidth, rows->minimumSize().width(), layout()->minimumSize().width()});
    const int steps = rows->totalHeightForWidth(width);
    m_steps->setFixedHeight(steps);
    const int whole = layout()->totalHeightForWidth(width);
    // The window manager's frame is known once the window has been shown.
    const int frame = frameGeometry().height() - geometry().height();
    const int room = screen()->availableGeometry().height() - frame;
    if (whole > room) {
        width = std::max(width, rows->minimumSize().width() + m_steps->verticalScrollBar()->sizeHint().width());
        const int oneRow = m_rows[0]->sizeHint().height();
        m_steps->setFixedHeight(std::max(steps - (whole - room), oneRow));
    }
    setFixedWidth(width);
    setFixedHeight(layout()->totalHeightForWidth(width));
    for (QLayout* nested : layouts)
        nested->activate();
}

void SetupView::refreshChecks()
{
    const bool trusted = m_services.delivery.isAccessibilityTrusted();
    const bool openAtLogin = m_services.loginItem.isEnabled();
    // Asked every second: laying out and drawing the window each time costs more than the
    // asking, and almost always nothing has changed.
    if (trusted == m_isTrusted && openAtLogin == m_openAtLogin)
        return;
    m_isTrusted = trusted;
    m_openAtLogin = openAtLogin;
    showRows();
}

void SetupView::setupAppeared()
{
    // The baseline for the try-it step, taken afresh at each showing: with 7 received now and 8 at
    // Done, the step counts as tested.
    m_receivedAtOpen = m_services.inbox.receivedCount();
    // Until Done, every showing turns open at login on.
    if (!m_services.settings.setupDone() && !m_services.loginItem.isEnabled()) {
        m_services.loginItem.setEnabled(true);
        // Read back instead of assumed, so the row shows what the login item reports and not what
        // was asked for.
        m_openAtLogin = m_services.loginItem.isEnabled();
    }
    showRows();
    raise();
    activateWindow();
}

void SetupView::finishSetup()
{
    const auto flag = [](bool on) { return EventValue(qint64(on ? 1 : 0)); };
    const Inbox& inbox = m_services.inbox;
    // Each step is logged as 1 or 0. Auto-paste counts only when it is both on and trusted, since
    // without trust the text is merely copied.
    m_services.telemetry.logEvent(
        QStringLiteral("setup_done"),
        {{QStringLiteral("icloud"), flag(inbox.cloud().kind() == CloudState::Kind::ready)},
         {QStringLiteral("model"), flag(inbox.model().kind() == TranscriberState::Kind::ready)},
         {QStringLiteral("autopaste"), flag(m_autoPasteOn && m_isTrusted)},
         {QStringLiteral("login"), flag(m_openAtLogin)},
         {QStringLiteral("tested"), flag(m_receivedAtOpen < inbox.receivedCount())}});
    // Stored before the window closes: setupAppeared reads it, and a later showing must not turn
    // open at login on again.
    m_services.settings.setSetupDone(true);
    // Closes the top-level window, which need not be this widget when the view sits inside
    // another.
    window()->close();
    emit finished();
}

void SetupView::enableAutoPaste()
{
    // Written directly: the menu's switch also logs and asks for trust, this button does not.
    m_services.settings.setAutoPasteEnabled(true);
    // refreshChecks does not read this setting again, so without this line the row would still say
    // it is off.
    m_autoPasteOn = true;
    showRows();
}

void SetupView::setOpenAtLogin(bool on)
{
    m_services.loginItem.setEnabled(on);
    // If the change did not take, the value read back puts the switch where it was.
    m_openAtLogin = m_services.loginItem.isEnabled();
    showRows();
}

void SetupView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The dimmed texts hold a colour of the theme they were made in.
    if (event->type() == QEvent::PaletteChange)
        dimAgain(this);
}

void SetupView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, as when a minimised window returns. Going on
    // would reset the try-it baseline and start a second tick loop.
    if (event->spontaneous())
        return;
    setupAppeared();
    // A new source for each showing, because hideEvent cancels the one before.
    m_ticks = CancellationSource::create();
    // The returned task is dropped, but a QCoro coroutine runs on without it; the token is what
    // ends the loop.
    runTicks(this, m_services.clock, m_ticks->token());
}

void SetupView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Mirrors showEvent: a spontaneous hide keeps the tick running, since the matching show will
    // not start it again.
    if (!event->spontaneous() && m_ticks) {
        m_ticks->cancel();
        m_ticks.reset();
    }
}

// The view may be destroyed during a sleep, so it is reached only through the QPointer, and the
// token is held by value. The clock is a reference and must outlive the loop.
QCoro::Task<> SetupView::runTicks(QPointer<SetupView> view, Clock& clock, Cancellation cancel)
{
    while (!cancel.isCancelled()) {
        co_await clock.sleep(Milliseconds(1000), cancel);
        // Checked again after the sleep, as the view may have been hidden or destroyed in that
        // second.
        if (!view || cancel.isCancelled())
            co_return;
        view->refreshChecks();
    }
}

} // namespace voxlet
