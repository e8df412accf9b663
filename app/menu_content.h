// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>

class QAction;
class QMenu;

namespace voxlet {

class Delivery;
class Inbox;
class LoginItem;
class UrlOpener;

// What the menu's actions reach beyond the Inbox, delivery and the login item.
struct MenuActions
{
    std::function<void()> openSetup;
    std::function<void()> checkForUpdates;
    // Takes the inbox offline (bounded), then ends the program; returns at once.
    std::function<void()> quit;
};

// The tray menu: the status line, the recent texts to copy again, the two switches and the
// actions. Its items are made once and follow the Inbox: the status line and switches are read
// again whenever the status, model or cloud state change and before the menu shows, the recent
// texts whenever the history changes. Items are changed, not replaced, so a menu open meanwhile
// stays open with the item under the pointer still active.
class MenuContent : public QObject
{
    Q_OBJECT
public:
    static constexpr int recentEntryCount = 15;

    MenuContent(Inbox& inbox, Delivery& delivery, LoginItem& loginItem, UrlOpener& urlOpener, QString historyFolder,
                MenuActions actions, QObject* parent = nullptr);
    ~MenuContent() override;

    QMenu* menu() const { return m_menu; }

    void refresh();

private:
    void addStatusLine();
    void showRecentEntries();
    QAction* insertRecent(const QString& text, std::function<void()> run);
    void addToggles();
    void addActions();
    QAction* addButton(const QString& text, std::function<void()> action);

    Inbox& m_inbox;
    Delivery& m_delivery;
    LoginItem& m_loginItem;
    UrlOpener& m_urlOpener;
    QString m_historyFolder;
    MenuActions m_actions;
    QMenu* m_menu;
    QAction* m_statusLine = nullptr;
    QAction* m_allowAutoPaste = nullptr;
    QList<QAction*> m_recentEntries;
    QAction* m_recentEnd = nullptr; // the separator after the recent texts
    QAction* m_autoPaste = nullptr;
    QAction* m_openAtLogin = nullptr;
};

} // namespace voxlet
