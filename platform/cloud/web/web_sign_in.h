// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/clock/clock.h"
#include "platform/cloud/web/web_session.h"

#include <QObject>
#include <QUrl>
#include <functional>

namespace voxlet::cloud::web {

// The sign-in through the system browser: the API's sign-in challenge names the page, the
// page is opened with the loopback callback, and the token the browser brings back is kept.
class WebSignIn final : public QObject
{
    Q_OBJECT
public:
    using OpenInBrowser = std::function<void(const QUrl&)>;

    // The name of the sign-in page's parameter that carries the callback address.
    static constexpr const char* callbackParameter = "callback";
    // How long the browser has to come back.
    static constexpr std::chrono::minutes waitLimit {10};

    WebSignIn(Clock& clock, WebSession& session, OpenInBrowser openInBrowser, QObject* parent = nullptr);

    // Starts a sign-in unless one is under way; `finished` tells how it ended.
    void start();

signals:
    // `problem` says what went wrong when not signed in.
    void finished(bool signedIn, const QString& problem);

private:
    QCoro::Task<> run();

    Clock& m_clock;
    WebSession& m_session;
    OpenInBrowser m_openInBrowser;
    bool m_running = false;
};

} // namespace voxlet::cloud::web
