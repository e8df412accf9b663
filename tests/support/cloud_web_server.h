// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/cloud/embedded/store_engine.h"
#include "platform/cloud/web/web_service.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QTcpServer>
#include <memory>
#include <optional>

class QTcpSocket;

namespace voxlet::test {

// The cloud service's web API as the reference describes it, on loopback: the private
// database's operations over a real store (zones, sync tokens with moreComing, save
// policies, per-item errors), the sign-in challenge with its page, web tokens that rotate on
// every answer (the previous one stops working), and asset files on a second loopback host.
// Faults play errors, retry times, hangs, cut connections and odd answers.
class CloudWebServer
{
public:
    struct Fault
    {
        enum class Kind
        {
            httpError, // answer `status` with `serverErrorCode` (and `retryAfter`)
            zoneError, // a 200 whose zone entry carries `serverErrorCode` and `reason`
            hang, // never answer
            cut, // close the connection without an answer
            raw, // answer 200 with `body` as it is
        };
        Kind kind = Kind::httpError;
        // e.g. "changes/zone", or `assetDownloadOperation`; empty means every API operation
        QString operation;
        int status = 500;
        QString serverErrorCode;
        QString reason;
        std::optional<double> retryAfter;
        QByteArray body;
        int count = 1; // answers it applies to; 0 means until cleared
        QByteArray retryAfterHeader; // an httpError's Retry-After header, when not empty
    };

    struct Request
    {
        QString operation; // the API operation, or the path for pages and assets
        QString webToken; // as sent, decoded
    };

    // The operation name of a fault that answers in place of the asset host's download.
    static inline const QString assetDownloadOperation = QStringLiteral("assets/download");

    explicit CloudWebServer(QString storeFolder, cloud::embedded::StoreOptions options = {});
    ~CloudWebServer();

    // The settings that point a client at this server.
    cloud::web::WebService service() const;
    static QString apiToken() { return QStringLiteral("test-api-token"); }

    // A token as a finished sign-in gives, without the browser.
    QString issueToken();
    // Every token stops working, as when a sign-in expires.
    void expireTokens();
    bool isCurrentToken(const QString& token) const { return m_tokens.contains(token); }

    // The callback parameter of a sign-in page's address carries the token as "ckSession"
    // instead of "ckWebAuthToken".
    void setSessionParameter(bool session) { m_sessionParameter = session; }

    void addFault(Fault fault) { m_faults.append(std::move(fault)); }
    void clearFaults();

    const QList<Request>& requests() const { return m_requests; }
    // Names of records handed out by changes/zone, in order.
    const QStringList& delivered() const { return m_delivered; }
    // Requests that carried a token that was no longer valid.
    int staleTokenRequests() const { return m_staleTokenRequests; }
    // Requests held by a hang, unanswered.
    qsizetype heldRequests() const { return m_held.size(); }

    cloud::embedded::StoreEngine& store() { return m_store; }

private:
    struct HttpRequest;
    struct HttpAnswer;

    void accept(QTcpServer& server);
    void read(QTcpSocket* socket);
    std::optional<HttpRequest> takeRequest(QByteArray& buffer);
    std::optional<HttpAnswer> route(const HttpRequest& request);
    HttpAnswer api(const HttpRequest& request, const QString& operation, const QString& token);
    HttpAnswer answerOperation(const QString& name, const QJsonObject& body);
    HttpAnswer signInPage(const HttpRequest& request);
    HttpAnswer assetUpload(const HttpRequest& request);
    HttpAnswer assetDownload(const HttpRequest& request);
    // A fault with an empty operation matches only when `matchAny`.
    std::optional<Fault> takeFault(const QString& operation, bool matchAny);
    static std::optional<HttpAnswer> faultAnswer(const Fault& fault);

    QJsonObject modifyZones(const QJsonObject& body);
    QJsonObject zoneChanges(const QJsonObject& body);
    QJsonObject lookup(const QJsonObject& body);
    QJsonObject modifyRecords(const QJsonObject& body);
    QJsonObject uploadTokens(const QJsonObject& body);
    QJsonObject recordJson(const cloud::Record& record);
    std::optional<cloud::FieldValue> fieldValue(const QJsonObject& field);

    QString m_storeFolder;
    cloud::embedded::StoreEngine m_store;
    QTcpServer m_api;
    QTcpServer m_assets;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QSet<QString> m_tokens;
    QList<Fault> m_faults;
    QList<Request> m_requests;
    QStringList m_delivered;
    QHash<QString, QString> m_uploads; // receipt to the uploaded file
    QList<QTcpSocket*> m_held;
    int m_staleTokenRequests = 0;
    int m_uploadCount = 0;
    bool m_sessionParameter = false;
};

} // namespace voxlet::test
