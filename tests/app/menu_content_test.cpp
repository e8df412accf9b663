// SPDX-License-Identifier: GPL-3.0-or-later
// The tray menu's items, their conditions and actions, on the real QMenu.
#include "app/menu_content.h"
#include "delivery/text_preview.h"
#include "tests/support/desktop_fixture.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>
#include <QTextLayout>
#include <QTimeZone>

namespace voxlet {
namespace {

// Drives a MenuContent built on the fixture's inbox and fakes and reads the result back from its
// QMenu. Tests change the inbox, which the menu follows by itself, or settings and fakes that the
// menu rereads through refresh. The helpers look only at visible items, so positions count what
// the user sees: the status line at 0, a heading at 2 and history entries from 3 on, as long as no
// auto-paste warning takes position 1. Triggered actions show up in the fixture's recorded calls
// or in the counters here.
const QString separator = QStringLiteral("---");

// The label as read: without the invisible marks that keep a transcript's own direction.
QString readText(const QAction* action)
{
    QString text = action->text();
    return text.remove(QChar(0x2068)).remove(QChar(0x2069));
}

// Where the cursor before `index` stands in the label laid out as a menu line.
qreal cursorX(const QString& label, qsizetype index)
{
    QTextLayout layout(label, QApplication::font());
    QTextOption option;
    // Left to right is set as the line's base direction, so Hebrew in the label can't turn the
    // whole line round.
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough that the label can't wrap, since only this one line is measured.
    line.setLineWidth(10000);
    layout.endLayout();
    return line.cursorToX(int(index));
}

class MenuContentTest : public test::DesktopFixture
{
protected:
    void SetUp() override
    {
        DesktopFixture::SetUp();
        // Entry times follow the default locale; this one gives 14:05, where an American one would
        // give 2:05 PM.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        show(CloudState::ready());
        inbox->setStatus(QStringLiteral("Ready"));
        menu = std::make_unique<MenuContent>(
            *inbox, delivery, loginItem, urlOpener, QStringLiteral("/data/History"),
            MenuActions {[this] { ++setupOpened; }, [this] { ++updateChecks; }, [this] { ++quits; }});
    }
    // The default locale belongs to the whole process, so it is set back before the next test.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // The items shown.
    QList<QAction*> actions() const
    {
        QList<QAction*> shown;
        for (QAction* action : menu->menu()->actions()) {
            if (action->isVisible())
                shown.append(action);
        }
        return shown;
    }
    QStringList texts() const
    {
        QStringList texts;
        for (QAction* action : actions())
            texts.append(action->isSeparator() ? separator : readText(action));
        return texts;
    }
    QAction* item(const QString& text) const
    {
        for (QAction* action : actions()) {
            if (readText(action) == text)
                return action;
        }
        ADD_FAILURE() << "no item " << text.toStdString();
        return nullptr;
    }

    // `count` entries, the newest (index 0) at 14:05 local time, one minute apart.
    void addEntries(int count)
    {
        // A new History replaces the old one, so the count isn't added to earlier entries. Entry 0
        // is rec-0 at 14:05, entry 14 is rec-14 at 13:51.
        History history(dataHome.path());
        for (int i = 0; i < count; ++i) {
            history.entries.append({QStringLiteral("rec-%1").arg(i),
                                    QDateTime(QDate(2025, 3, 1), QTime(14, 5).addSecs(-60 * i), Qt::LocalTime),
                                    QStringLiteral("text %1").arg(i), QStringLiteral("a%1.m4a").arg(i)});
        }
        inbox->setHistory(history);
    }

    // Destroyed before the fixture's members it was given, as members of a derived class go first.
    std::unique_ptr<MenuContent> menu;
    int setupOpened = 0;
    int updateChecks = 0;
    int quits = 0;
};

TEST_F(MenuContentTest, EmptyHistoryShowsEveryItemInOrder)
{
    EXPECT_EQ(
        texts(),
        QStringList({"Ready", separator, "No recordings yet", separator, "Auto-Paste When Ready", "Open at Login",
                     separator, "Setup…", "Open History Folder", "Check for Updates…", separator, "Quit Voxlet"}));
    EXPECT_FALSE(item("Ready")->isEnabled());
    EXPECT_FALSE(item("No recordings yet")->isEnabled());
    // On from the start, and the list above has no auto-paste warning: the fixture starts out
    // trusted.
    EXPECT_TRUE(item("Auto-Paste When Ready")->isChecked());
    EXPECT_FALSE(item("Open at Login")->isChecked());
}

TEST_F(MenuContentTest, StatusLineShowsAProblemFirstThenTheDownloadThenTheStatus)
{
    struct Case
    {
        const char* name;
        CloudState cloud;
        TranscriberState model;
        QString line;
        bool opensSetup;
    };
    // 0.427 must read 42% and 0.999 must read 99%: the percentage is cut off, so it doesn't claim
    // 100% early. A cloud problem outranks a running download.
    const Case cases[] = {
        {"status", CloudState::ready(), TranscriberState::ready(), "Ready", false},
        {"download truncated", CloudState::ready(), TranscriberState::downloading(0.427),
         "Downloading speech model… 42%", false},
        {"download at 0.999", CloudState::checking(), TranscriberState::downloading(0.999),
         "Downloading speech model… 99%", false},
        {"problem hides download", CloudState::noAccount(), TranscriberState::downloading(0.427),
         "⚠︎ Sign in to iCloud on this Mac…", true},
        {"model problem", CloudState::ready(), TranscriberState::failed("No internet connection"),
         "⚠︎ Speech model couldn't download…", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show(c.cloud, c.model);
        ASSERT_EQ(texts().first(), c.line);
        EXPECT_EQ(texts().at(1), separator) << "exactly one status line";
        EXPECT_EQ(actions().first()->isEnabled(), c.opensSetup);
        // The counter runs on through the cases, so only the difference tells whether this trigger
        // opened setup. A line that isn't enabled must leave it unchanged.
        const int opened = setupOpened;
        actions().first()->trigger();
        EXPECT_EQ(setupOpened - opened, c.opensSetup ? 1 : 0);
    }
}

TEST_F(MenuContentTest, AllowAutoPasteShowsOnlyWhenOnAndUntrusted)
{
    struct Case
    {
        const char* name;
        bool autoPaste;
        bool trusted;
        bool shown;
    };
    const Case cases[] = {{"on, untrusted", true, false, true},
                          {"on, trusted", true, true, false},
                          {"off, untrusted", false, false, false},
                          {"off, trusted", false, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setAutoPasteEnabled(c.autoPaste);
        keyEvents.trusted = c.trusted;
        // Setting the fake's trust signals nothing, so the menu has to be told to read it again.
        menu->refresh();
        EXPECT_EQ(texts().at(1) == "⚠︎ Allow auto-paste…", c.shown);
    }

    // The last case left auto-paste off, which hides the item needed here.
    settings.setAutoPasteEnabled(true);
    keyEvents.trusted = false;
    menu->refresh();
    keyEvents.calls.clear();
    item("⚠︎ Allow auto-paste…")->trigger();
    EXPECT_TRUE(keyEvents.calls.contains("requestTrust"));
    EXPECT_EQ(urlOpener.opened, QList<QUrl>({QUrl("file:///help/auto-paste.html")}));
}

TEST_F(MenuContentTest, TwentyEntriesShowTheHeadingAndTheFifteenNewest)
{
    addEntries(20);
    const QStringList shown = texts();
    ASSERT_EQ(shown.at(2), "Recent · click to copy");
    EXPECT_FALSE(actions().at(2)->isEnabled());
    // Positions 3 to 17 hold the fifteen entries, newest first, down to 13:51; the separator at 18
    // shows that the sixteenth is left out.
    for (int i = 0; i < 15; ++i) {
        const QTime time = QTime(14, 5).addSecs(-60 * i);
        EXPECT_EQ(shown.at(3 + i), time.toString("HH:mm") + "  text " + QString::number(i));
        EXPECT_EQ(actions().at(3 + i)->data().toString(), QStringLiteral("rec-%1").arg(i));
    }
    EXPECT_EQ(shown.at(18), separator);
    EXPECT_FALSE(shown.contains("No recordings yet"));
}

TEST_F(MenuContentTest, AnEntryShowsTheTimeTwoSpacesAndAOneLinePreview)
{
    // 80 characters with the line break. The preview makes the break a space and keeps 50: 30 + 1
    // + 19, then the ellipsis.
    const QString text = QString("a").repeated(30) + "\n" + QString("b").repeated(49);
    History history(dataHome.path());
    history.entries.append({"rec", QDateTime(QDate(2025, 3, 1), QTime(9, 7), Qt::LocalTime), text, "a.m4a"});
    inbox->setHistory(history);
    EXPECT_EQ(texts().at(3), "09:07  " + QString("a").repeated(30) + " " + QString("b").repeated(19) + "…");
}

// A preview cut short ends with "…" at the end of its own reading direction, and the time stays first.
TEST_F(MenuContentTest, ARightToLeftTranscriptKeepsItsOwnDirection)
{
    const QString hebrew = QString::fromUtf8("שלום עולם ").repeated(8);
    const QString latin = QString("hello world ").repeated(8);
    // 80 and 96 characters, both longer than the 50 a preview keeps, so both labels end in an
    // ellipsis.
    for (const QString& text : {hebrew, latin}) {
        const bool rightToLeft = text == hebrew;
        SCOPED_TRACE(rightToLeft ? "right to left" : "left to right");
        History history(dataHome.path());
        history.entries.append({"rec", QDateTime(QDate(2025, 3, 1), QTime(9, 7), Qt::LocalTime), text, "a.m4a"});
        inbox->setHistory(history);
        // The status line holds the same preview after words of its own, so it has to keep the
        // directions apart too.
        inbox->setStatus("Pasted: " + textPreview(text));
        for (const QAction* shown : {actions().at(3), actions().at(0)}) {
            const QString label = shown->text();
            const qsizetype ellipsis = label.indexOf(u'…');
            ASSERT_GT(ellipsis, 0) << label.toStdString();
            const qsizetype lastLetter = label.lastIndexOf(QRegularExpression("\\p{L}"), ellipsis);
            // Right to left text ends on its left, so the ellipsis must stand at a smaller x than
            // the letter before it; in left to right text it must not.
            EXPECT_EQ(cursorX(label, ellipsis) < cursorX(label, lastLetter), rightToLeft) << label.toStdString();
            EXPECT_EQ(cursorX(label, 0), 0) << "the line's own words come first";
        }
    }
}

TEST_F(MenuContentTest, AnEntrysTimeIsTheLocalesShortTimeWithoutSeconds)
{
    // The American time is checked by its two ends because the space before PM may be a plain or a
    // narrow no-break one, depending on the locale data.
    const struct
    {
        QLocale locale;
        QString start;
        QString end;
    } cases[] = {
        {QLocale::c(), "14:05  ", "  text"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "14:05  ", "  text"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "2:05", "PM  text"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.locale.name().toStdString());
        QLocale::setDefault(row.locale);
        History history(dataHome.path());
        // 33 occurs nowhere else in the label, so a time with seconds would be noticed.
        history.entries.append({"rec", QDateTime(QDate(2025, 3, 1), QTime(14, 5, 33), Qt::LocalTime), "text", "a.m4a"});
        inbox->setHistory(history);
        const QString label = texts().at(3);
        EXPECT_TRUE(label.startsWith(row.start) && label.endsWith(row.end)) << label.toStdString();
        EXPECT_FALSE(label.contains("33")) << label.toStdString();
    }
}

TEST_F(MenuContentTest, ClickingAnEntryCopiesItsFullTextAndNothingElse)
{
    addEntries(2);
    // The ampersand, the tab and the length each make the label differ from the text, so copying
    // the label instead would fail the test.
    const QString full = "Fish & chips\tat " + QString("x").repeated(70);
    History history = inbox->history();
    history.entries[1].text = full;
    inbox->setHistory(history);
    keyEvents.calls.clear();

    actions().at(4)->trigger();

    EXPECT_EQ(pasteboard.text, full);
    // The whole list is compared: one clear, then one set, and nothing further.
    EXPECT_EQ(pasteboard.calls, QStringList({"clear", "set " + full}));
    EXPECT_TRUE(keyEvents.calls.filter("down").isEmpty()) << "no paste";
    EXPECT_EQ(sound.plays, 0);
    EXPECT_EQ(inbox->status(), "Ready");
    // Shown as written: the ampersand is no shortcut marker, the tab no shortcut column.
    EXPECT_TRUE(actions().at(4)->text().contains("Fish && chips at "));
}

TEST_F(MenuContentTest, RebuildsWhenTheHistoryOrStatusChange)
{
    addEntries(1);
    EXPECT_EQ(texts().at(3), "14:05  text 0");
    inbox->setStatus(QStringLiteral("Pasted: text 0"));
    EXPECT_EQ(texts().first(), "Pasted: text 0");
}

// A download moves the status line many times a second, and a recording can arrive while the
// user is choosing an item: the open menu must stay open, on the same item.
TEST_F(MenuContentTest, AnOpenMenuStaysOpenOnItsItemWhateverChanges)
{
    QMenu& open = *menu->menu();
    // popup returns at once, unlike exec, so the test can go on changing things under the open
    // menu.
    open.popup(QPoint(20, 20));
    QApplication::processEvents();
    open.setActiveAction(item("Setup…"));
    // The cases build on one another. The missing account from the third still stands in the
    // fourth, so its line stays and the new recording is looked for after the loop.
    const struct
    {
        const char* name;
        std::function<void()> change;
        QString line;
    } cases[] = {
        {"status", [this] { inbox->setStatus(QStringLiteral("Pasted: text")); }, "Pasted: text"},
        {"download", [this] { show(CloudState::ready(), TranscriberState::downloading(0.5)); },
         "Downloading speech model… 50%"},
        {"problem", [this] { show(CloudState::noAccount()); }, "⚠︎ Sign in to iCloud on this Mac…"},
        {"new recording", [this] { addEntries(1); }, "⚠︎ Sign in to iCloud on this Mac…"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        row.change();
        QApplication::processEvents();
        EXPECT_TRUE(open.isVisible());
        // The next line reads through this pointer, so a lost selection must end the test here.
        ASSERT_TRUE(open.activeAction());
        EXPECT_EQ(open.activeAction()->text(), "Setup…");
        EXPECT_EQ(texts().first(), row.line);
    }
    EXPECT_EQ(texts().at(3), "14:05  text 0");
    open.hide();
}

TEST_F(MenuContentTest, TogglesChangeTheSettingAndTheLoginItem)
{
    // Auto-paste starts on, so the first trigger switches it off and the second, now without
    // trust, on again.
    item("Auto-Paste When Ready")->trigger();
    EXPECT_FALSE(settings.autoPasteEnabled());
    keyEvents.trusted = false;
    item("Auto-Paste When Ready")->trigger();
    EXPECT_TRUE(settings.autoPasteEnabled());
    EXPECT_TRUE(keyEvents.calls.contains("requestTrust")) << "switched on without trust";

    item("Open at Login")->trigger();
    EXPECT_TRUE(loginItem.enabled);
    menu->refresh();
    EXPECT_TRUE(item("Open at Login")->isChecked());

    // The fake notes the refused request but stays enabled. A checkable action flips its own mark
    // when triggered, so the menu has to put it back.
    loginItem.refusing = true;
    item("Open at Login")->trigger();
    EXPECT_EQ(loginItem.requests, QList<bool>({true, false}));
    EXPECT_TRUE(item("Open at Login")->isChecked()) << "shows what the system reports";
}

TEST_F(MenuContentTest, ActionsReachTheirTargets)
{
    item("Setup…")->trigger();
    item("Check for Updates…")->trigger();
    item("Open History Folder")->trigger();
    EXPECT_EQ(setupOpened, 1);
    EXPECT_EQ(updateChecks, 1);
    EXPECT_EQ(urlOpener.opened, QList<QUrl>({QUrl::fromLocalFile("/data/History")}));

    QAction* quit = item("Quit Voxlet");
    EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->trigger();
    EXPECT_EQ(quits, 1);

    // The key shown beside the item works while the menu is open.
    menu->menu()->popup(QPoint(20, 20));
    QApplication::processEvents();
    // Sent to the open menu itself. The count of 2 is one trigger and one key press.
    QTest::keyClick(menu->menu(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 2);
}

TEST_F(MenuContentTest, Screenshots)
{
    // Takes the picture from the open menu after its pending events have run, then closes it so
    // that the next state is popped up afresh.
    const auto shoot = [this](const QString& name) {
        menu->menu()->popup(QPoint(20, 20));
        QApplication::processEvents();
        test::saveScreenshot(menu->menu()->grab().toImage(), name);
        menu->menu()->hide();
    };
    shoot("menu-idle");
    show(CloudState::stuck(), TranscriberState::downloading(0.427));
    settings.setAutoPasteEnabled(true);
    keyEvents.trusted = false;
    menu->refresh();
    shoot("menu-problem");
    show(CloudState::ready());
    keyEvents.trusted = true;
    addEntries(20);
    shoot("menu-history");
    // Pixels aren't compared, only that the last picture's file is there.
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral(VOXLET_SCREENSHOT_DIR "/menu-history.png")));
}

} // namespace
} // namespace voxlet
