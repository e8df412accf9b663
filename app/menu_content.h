// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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
// actions. It keeps no state of its own and is built afresh whenever the Inbox's status,
// model, cloud state or history change; the switches are read at each build.
class MenuContent : public QObject
{
    Q_OBJECT
public:
    static constexpr int recentEntryCount = 15;

    MenuContent(Inbox& inbox, Delivery& delivery, LoginItem& loginItem, UrlOpener& urlOpener, QString historyFolder,
                MenuActions actions, QObject* parent = nullptr);
    ~MenuContent() override;

    QMenu* menu() const { return m_menu; }

    void rebuild();

private:
    void addStatusLine();
    void addRecentEntries();
    void addToggles();
    void addActions();
    QAction* addText(const QString& text);
    QAction* addButton(const QString& text, std::function<void()> action);

    Inbox& m_inbox;
    Delivery& m_delivery;
    LoginItem& m_loginItem;
    UrlOpener& m_urlOpener;
    QString m_historyFolder;
    MenuActions m_actions;
    QMenu* m_menu;
};

} // namespace voxlet
