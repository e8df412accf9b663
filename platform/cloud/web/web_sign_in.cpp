// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/web/web_sign_in.h"

#include "platform/clock/time_limit.h"
#include "platform/cloud/cloud_error.h"
#include "platform/cloud/web/sign_in_listener.h"

#include <QCoro/QCoroSignal>
#include <QUrlQuery>

namespace voxlet::cloud::web {

namespace {

using namespace std::chrono_literals;

// The browser may come back before the wait starts.
QCoro::Task<QString> nextToken(SignInListener& listener)
{
    // A token that arrived earlier has already sent its signal; waiting for another would use up
    // the whole time limit.
    if (listener.token())
        co_return *listener.token();
    co_return co_await qCoro(&listener, &SignInListener::tokenReceived);
}

QUrl withCallback(QUrl page, const QUrl& callback)
{
    QUrlQuery query(page);
    query.addQueryItem(QLatin1String(WebSignIn::callbackParameter),
                       QString::fromLatin1(QUrl::toPercentEncoding(callback.toString(QUrl::FullyEncoded))));
    page.setQuery(query);
    return page;
}

} // namespace

WebSignIn::WebSignIn(Clock& clock, WebSession& session, OpenInBrowser openInBrowser, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_session(session)
    , m_openInBrowser(std::move(openInBrowser))
{
}

void WebSignIn::start()
{
    if (m_running)
        return;
    m_running = true;
    // Not awaited: the result reaches the caller only through finished.
    run();
}

QCoro::Task<> WebSignIn::run()
{
    SignInListener listener;
    QString problem;
    bool signedIn = false;
    // Listening comes first because the page's address must carry the callback, and the browser
    // may return at once.
    if (!listener.listen()) {
        problem = QStringLiteral("Voxlet could not wait for the browser to come back.");
    } else {
        try {
            const QUrl page = co_await m_session.signInPage(30s);
            m_openInBrowser(withCallback(page, listener.callbackUrl()));
            const auto token = co_await withTimeLimit(m_clock, waitLimit, nextToken(listener));
            if (!token)
                problem = QStringLiteral("The sign-in was not finished in the browser.");
            else {
                co_await m_session.adoptToken(*token);
                // Asks the session rather than using adoptToken's result, which is also false for
                // a token that works but could not be stored.
                signedIn = m_session.isSignedInLocally();
            }
        } catch (const CloudError& error) {
            problem = error.localizedDescription();
        }
    }
    // Cleared before the signal, so that a slot of finished can call start again.
    m_running = false;
    emit finished(signedIn, problem);
}

} // namespace voxlet::cloud::web
