// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/menu_content.h"

#include "delivery/delivery.h"
#include "delivery/text_preview.h"
#include "inbox/inbox.h"
#include "inbox/status_line.h"
#include "platform/desktop/url_opener.h"
#include "platform/login/login_item.h"

#include <QAction>
#include <QKeySequence>
#include <QLocale>
#include <QMenu>
#include <QRegularExpression>
#include <QShortcut>
#include <QUrl>

namespace voxlet {

namespace {

const QKeySequence quitShortcut(Qt::CTRL | Qt::Key_Q);

// Texts from outside shown as written: an ampersand would otherwise mark a shortcut letter,
// and a tab would start the shortcut column.
QString literalLabel(QString text)
{
    return text.replace(u'&', QStringLiteral("&&")).replace(u'\t', u' ');
}

// The locale's short time, without the seconds that some short formats (the C locale's among
// them) carry.
QString shortTime(const QTime& time)
{
    static const QRegularExpression seconds(QStringLiteral("[:.]ss?"));
    return QLocale().toString(time, QLocale().timeFormat(QLocale::ShortFormat).remove(seconds));
}

// A transcript in a label keeps its own direction: a right-to-left one reads from its first
// word, ends with its "…" on the left, and never mixes with the words around it.
QString isolated(const QString& text)
{
    return QChar(0x2068) + text + QChar(0x2069); // first strong isolate ... pop directional isolate
}

QString entryLabel(const HistoryEntry& entry)
{
    return shortTime(entry.date.toLocalTime().time()) + QStringLiteral("  ") + isolated(textPreview(entry.text));
}

// What follows a status's colon ("Pasted: …") is a transcript or a message from elsewhere.
QString statusLabel(const QString& status)
{
    const qsizetype colon = status.indexOf(QStringLiteral(": "));
    return colon < 0 ? status : status.left(colon + 2) + isolated(status.mid(colon + 2));
}

} // namespace

MenuContent::MenuContent(Inbox& inbox, Delivery& delivery, LoginItem& loginItem, UrlOpener& urlOpener,
                         QString historyFolder, MenuActions actions, QObject* parent)
    : QObject(parent)
    , m_inbox(inbox)
    , m_delivery(delivery)
    , m_loginItem(loginItem)
    , m_urlOpener(urlOpener)
    , m_historyFolder(std::move(historyFolder))
    , m_actions(std::move(actions))
    , m_menu(new QMenu)
{
    // The menu is a popup of its own, attached to no window, so its actions' shortcuts never
    // fire; a shortcut on the menu itself does while it is open.
    auto* quitKey = new QShortcut(quitShortcut, m_menu);
    connect(quitKey, &QShortcut::activated, this, [this] {
        if (m_actions.quit)
            m_actions.quit();
    });
    addStatusLine();
    m_menu->addSeparator();
    m_recentEnd = m_menu->addSeparator();
    addToggles();
    m_menu->addSeparator();
    addActions();
    refresh();
    showRecentEntries();
    connect(&m_inbox, &Inbox::statusChanged, this, &MenuContent::refresh);
    connect(&m_inbox, &Inbox::modelChanged, this, &MenuContent::refresh);
    connect(&m_inbox, &Inbox::cloudChanged, this, &MenuContent::refresh);
    connect(&m_inbox, &Inbox::historyChanged, this, &MenuContent::showRecentEntries);
    connect(m_menu, &QMenu::aboutToShow, this, &MenuContent::refresh);
}

MenuContent::~MenuContent()
{
    delete m_menu;
}

void MenuContent::refresh()
{
    // A problem hides a download in progress, and a download hides the ordinary status.
    m_statusLine->setText(literalLabel(statusLabel(statusLine(m_inbox))));
    m_statusLine->setEnabled(m_inbox.problemText().has_value());
    m_allowAutoPaste->setVisible(m_delivery.isAutoPasteEnabled() && !m_delivery.isAccessibilityTrusted());
    const QSignalBlocker autoPasteBlocker(m_autoPaste);
    m_autoPaste->setChecked(m_delivery.isAutoPasteEnabled());
    const QSignalBlocker openAtLoginBlocker(m_openAtLogin);
    m_openAtLogin->setChecked(m_loginItem.isEnabled());
}

void MenuContent::addStatusLine()
{
    // Runs only while enabled, that is while it shows a problem.
    m_statusLine = addButton({}, m_actions.openSetup);
    m_allowAutoPaste
        = addButton(QStringLiteral("⚠︎ Allow auto-paste…"), [this] { m_delivery.requestAccessibility(); });
}

void MenuContent::showRecentEntries()
{
    // Removed with the next event-loop turn: this may run from one of their own clicks.
    for (QAction* action : std::as_const(m_recentEntries)) {
        m_menu->removeAction(action);
        action->deleteLater();
    }
    m_recentEntries.clear();
    const QList<HistoryEntry>& entries = m_inbox.history().entries;
    if (entries.isEmpty()) {
        insertRecent(QStringLiteral("No recordings yet"), {});
        return;
    }
    insertRecent(QStringLiteral("Recent · click to copy"), {});
    for (const HistoryEntry& entry : entries.mid(0, recentEntryCount)) {
        const QString text = entry.text;
        insertRecent(entryLabel(entry), [this, text] { m_delivery.copyToPasteboard(text); })->setData(entry.id);
    }
}

QAction* MenuContent::insertRecent(const QString& text, std::function<void()> run)
{
    auto* action = new QAction(literalLabel(text), m_menu);
    if (run)
        connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    else
        action->setEnabled(false);
    m_menu->insertAction(m_recentEnd, action);
    m_recentEntries.append(action);
    return action;
}

void MenuContent::addToggles()
{
    m_autoPaste = addButton(QStringLiteral("Auto-Paste When Ready"), {});
    m_autoPaste->setCheckable(true);
    connect(m_autoPaste, &QAction::toggled, this, [this](bool on) {
        m_delivery.setAutoPasteEnabled(on);
        refresh();
    });

    m_openAtLogin = addButton(QStringLiteral("Open at Login"), {});
    m_openAtLogin->setCheckable(true);
    connect(m_openAtLogin, &QAction::toggled, this, [this](bool on) {
        m_loginItem.setEnabled(on);
        // A refused change shows as what the system now reports.
        refresh();
    });
}

void MenuContent::addActions()
{
    addButton(QStringLiteral("Setup…"), m_actions.openSetup);
    addButton(QStringLiteral("Open History Folder"),
              [this] { m_urlOpener.openUrl(QUrl::fromLocalFile(m_historyFolder)); });
    addButton(QStringLiteral("Check for Updates…"), m_actions.checkForUpdates);
    m_menu->addSeparator();
    QAction* quit = addButton(QStringLiteral("Quit Voxlet"), m_actions.quit);
    quit->setShortcut(quitShortcut);
}

QAction* MenuContent::addButton(const QString& text, std::function<void()> run)
{
    QAction* action = m_menu->addAction(literalLabel(text));
    if (run)
        connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    return action;
}

} // namespace voxlet
