// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/cloud/local_accounts.h"
#include "platform/cloud/web/http_exchange.h"
#include "platform/cloud/web/serial_turns.h"
#include "platform/cloud/web/web_service.h"
#include "platform/secrets/secret_store.h"

#include <QJsonObject>
#include <QObject>
#include <optional>

namespace voxlet::cloud::web {

// The user's side of the web API: the web token, kept in the secret store and replaced by the
// rotated one each answer brings, and the requests, sent one at a time. A rejected token is
// forgotten at once, so the account reads as signed out instead of failing call after call.
// "Signed in locally" means a token is held.
//
// Other programs of the user (Voxlet and voxlet-phone) may share the token: each request holds
// the secret store's entry from reading the token to keeping the rotated one, and a token
// another program rotated meanwhile is taken from the store before the request goes out.
class WebSession final : public QObject, public LocalAccounts
{
    Q_OBJECT
public:
    // `secretKey` names the token's entry in the secret store.
    WebSession(Clock& clock, WebService service, SecretStore& secrets, QString secretKey, QObject* parent = nullptr);

    const WebService& service() const { return m_service; }
    bool isSignedInLocally() const override { return !m_token.isEmpty(); }

    // Reads the kept token the first time; later calls only wait for their turn.
    QCoro::Task<> load();

    // One API call: `operation` of `database` with `body` POSTed (a GET without one). Returns
    // the answer of a 200; throws CloudError for anything else, notAuthenticated without a token.
    QCoro::Task<QJsonObject> call(QString database, QString operation, std::optional<QJsonObject> body,
                                  Milliseconds limit);

    // The sign-in page the API's sign-in challenge names. Throws CloudError.
    QCoro::Task<QUrl> signInPage(Milliseconds limit);

    // Keeps a token from the sign-in; false when it is not a token or could not be stored (it
    // still serves this run).
    QCoro::Task<bool> adoptToken(QString token);
    // Forgets the token here and in the secret store.
    QCoro::Task<> signOut();
    // Reads the secret store again and drops idle connections.
    QCoro::Task<> reload();

    // A web token as the API hands them out: printable ASCII, not too long.
    static bool isToken(const QString& token);

signals:
    void signedInChanged();

private:
    QCoro::Task<> loadWithinTurn();
    // Waits while another program uses the token, at most `limit`; throws CloudError then.
    QCoro::Task<std::unique_ptr<SecretLease>> holdToken(Milliseconds limit);
    QCoro::Task<> takeTokenRotatedElsewhere();
    QCoro::Task<> keepRotatedToken(const QByteArray& rotated);
    QCoro::Task<> forgetWithinTurn();
    void setToken(const QString& token);

    Clock& m_clock;
    WebService m_service;
    SecretStore& m_secrets;
    QString m_secretKey;
    HttpExchange m_http;
    SerialTurns m_turns;
    QString m_token;
    // What the secret store held when last read or written here.
    std::optional<QString> m_stored;
    bool m_loaded = false;
};

} // namespace voxlet::cloud::web
