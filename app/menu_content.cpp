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

QString entryLabel(const HistoryEntry& entry)
{
    const QString time = QLocale().toString(entry.date.toLocalTime().time(), QLocale::ShortFormat);
    return time + QStringLiteral("  ") + textPreview(entry.text);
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
    connect(&m_inbox, &Inbox::statusChanged, this, &MenuContent::rebuild);
    connect(&m_inbox, &Inbox::modelChanged, this, &MenuContent::rebuild);
    connect(&m_inbox, &Inbox::cloudChanged, this, &MenuContent::rebuild);
    connect(&m_inbox, &Inbox::historyChanged, this, &MenuContent::rebuild);
    rebuild();
}

MenuContent::~MenuContent()
{
    delete m_menu;
}

void MenuContent::rebuild()
{
    // Actions go with the next event-loop turn: a rebuild may start from one of their own clicks.
    for (QAction* action : m_menu->actions()) {
        m_menu->removeAction(action);
        action->deleteLater();
    }
    addStatusLine();
    m_menu->addSeparator();
    addRecentEntries();
    m_menu->addSeparator();
    addToggles();
    m_menu->addSeparator();
    addActions();
}

void MenuContent::addStatusLine()
{
    // A problem hides a download in progress, and a download hides the ordinary status.
    if (m_inbox.problemText())
        addButton(statusLine(m_inbox), m_actions.openSetup);
    else
        addText(statusLine(m_inbox));
    if (m_delivery.isAutoPasteEnabled() && !m_delivery.isAccessibilityTrusted())
        addButton(QStringLiteral("⚠︎ Allow auto-paste…"), [this] { m_delivery.requestAccessibility(); });
}

void MenuContent::addRecentEntries()
{
    const QList<HistoryEntry>& entries = m_inbox.history().entries;
    if (entries.isEmpty()) {
        addText(QStringLiteral("No recordings yet"));
        return;
    }
    addText(QStringLiteral("Recent · click to copy"));
    for (const HistoryEntry& entry : entries.mid(0, recentEntryCount)) {
        const QString text = entry.text;
        addButton(entryLabel(entry), [this, text] { m_delivery.copyToPasteboard(text); })->setData(entry.id);
    }
}

void MenuContent::addToggles()
{
    QAction* autoPaste = addButton(QStringLiteral("Auto-Paste When Ready"), {});
    autoPaste->setCheckable(true);
    autoPaste->setChecked(m_delivery.isAutoPasteEnabled());
    connect(autoPaste, &QAction::toggled, this, [this](bool on) { m_delivery.setAutoPasteEnabled(on); });

    QAction* openAtLogin = addButton(QStringLiteral("Open at Login"), {});
    openAtLogin->setCheckable(true);
    openAtLogin->setChecked(m_loginItem.isEnabled());
    connect(openAtLogin, &QAction::toggled, this, [this, openAtLogin](bool on) {
        m_loginItem.setEnabled(on);
        // A refused change shows as what the system now reports.
        const QSignalBlocker blocker(openAtLogin);
        openAtLogin->setChecked(m_loginItem.isEnabled());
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

QAction* MenuContent::addText(const QString& text)
{
    QAction* action = m_menu->addAction(literalLabel(text));
    action->setEnabled(false);
    return action;
}

QAction* MenuContent::addButton(const QString& text, std::function<void()> run)
{
    QAction* action = m_menu->addAction(literalLabel(text));
    if (run)
        connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    return action;
}

} // namespace voxlet
