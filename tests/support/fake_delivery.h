// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/desktop/url_opener.h"
#include "platform/keys/key_events.h"
#include "platform/pasteboard/pasteboard.h"
#include "platform/sound/sound.h"
#include "tests/support/gate.h"

#include <QList>
#include <QStringList>
#include <optional>

namespace voxlet::test {

// Records clipboard writes in order; `text` is what another application would paste now.
class RecordingPasteboard final : public Pasteboard
{
public:
    void clear() override
    {
        calls.append(QStringLiteral("clear"));
        text.reset();
    }
    void setPlainText(const QString& value) override
    {
        calls.append(QStringLiteral("set ") + value);
        text = value;
    }
    // Waits while `writes` is closed, as a clipboard tool still running would, then says whether
    // the writes reached the clipboard.
    QCoro::Task<bool> written() override
    {
        co_await writes.wait();
        co_return writesSucceed;
    }

    QStringList calls;
    std::optional<QString> text;
    Gate writes;
    bool writesSucceed = true;
};

// Records every question and event in one log, in order: "canPostHere", "requestTrust",
// "createEventSource", "currentKeymap", "selectLayout 1", "down 55", "up 55",
// "restoreLayout". Every posted key carries Control, as the interface promises.
class RecordingKeyEvents final : public KeyEvents
{
public:
    bool canPostHere() const override
    {
        calls.append(QStringLiteral("canPostHere"));
        return trusted;
    }
    void requestTrust() override { calls.append(QStringLiteral("requestTrust")); }
    std::unique_ptr<KeyEventSource> createEventSource() override
    {
        calls.append(QStringLiteral("createEventSource"));
        if (!sourceAvailable)
            return nullptr;
        return std::make_unique<Source>(calls);
    }
    std::optional<Keymap> currentKeymap() const override
    {
        calls.append(QStringLiteral("currentKeymap"));
        return keymap;
    }

    bool trusted = true;
    bool sourceAvailable = true;
    std::optional<Keymap> keymap;
    mutable QStringList calls;

private:
    class Source final : public KeyEventSource
    {
    public:
        explicit Source(QStringList& calls)
            : m_calls(calls)
        {
        }
        void selectLayout(LayoutIndex layout) override
        {
            m_calls.append(QStringLiteral("selectLayout %1").arg(layout));
        }
        void restoreLayout() override { m_calls.append(QStringLiteral("restoreLayout")); }
        void postKey(KeyCode code, KeyAction action) override
        {
            m_calls.append(QStringLiteral("%1 %2").arg(action == KeyAction::down ? "down" : "up").arg(code));
        }

    private:
        QStringList& m_calls;
    };
};

class RecordingSound final : public Sound
{
public:
    void playConfirmation() override { ++plays; }

    int plays = 0;
};

class RecordingUrlOpener final : public UrlOpener
{
public:
    void openUrl(const QUrl& url) override { opened.append(url); }

    QList<QUrl> opened;
};

} // namespace voxlet::test
