// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/cloud_web_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrlQuery>

namespace voxlet::test {

using namespace cloud;

namespace {

// Plays the cloud web API and its asset host over plain HTTP on two loopback addresses, with a
// StoreEngine holding the records. Bytes collect per socket until takeRequest() cuts off a whole
// request, route() picks a handler or a queued fault, and read() writes the answer, drops the
// connection or parks the socket in m_held. API calls go through api(), which swaps the web token
// for a new one before the operation runs. An asset is uploaded first under a receipt, which
// modifyRecords() then turns into the uploaded file.
const QString container = QStringLiteral("iCloud.app.voxlet.test");
// Uses container, so it must stay below it: globals in one file are initialized from top to
// bottom. The environment part has to match the one service() hands to clients.
const QString apiPrefix = QStringLiteral("/database/1/") + container + QStringLiteral("/development/");

// The same object serves as the body of a failed answer and as a failed zone or record entry
// inside a 200; callers add the keys that tell which item failed.
QJsonObject errorItem(const QString& code, const QString& reason)
{
    return {{QStringLiteral("serverErrorCode"), code},
            {QStringLiteral("reason"), reason},
            {QStringLiteral("uuid"), QStringLiteral("00000000-test")}};
}

// The store reports one error for a save that clashes with an existing record, but the API has two
// codes, so the caller tells whether the record was being created. Errors without a case of their
// own become BAD_REQUEST.
QString serverCode(const CloudError& error, bool creating)
{
    switch (error.errorCode()) {
    case CloudErrorCode::serverRecordChanged:
        return creating ? QStringLiteral("EXISTS") : QStringLiteral("CONFLICT");
    case CloudErrorCode::batchRequestFailed:
        return QStringLiteral("ATOMIC_ERROR");
    case CloudErrorCode::zoneNotFound:
        return QStringLiteral("ZONE_NOT_FOUND");
    case CloudErrorCode::unknownItem:
        return QStringLiteral("NOT_FOUND");
    case CloudErrorCode::changeTokenExpired:
        return QStringLiteral("CHANGE_TOKEN_EXPIRED");
    default:
        return QStringLiteral("BAD_REQUEST");
    }
}

// Takes the object that contains "zoneID", not the ID itself. A missing key gives an empty zone
// name instead of an error here.
RecordZoneID zoneOf(const QJsonObject& json)
{
    return RecordZoneID {json.value(QStringLiteral("zoneID")).toObject().value(QStringLiteral("zoneName")).toString()};
}

} // namespace

// One request cut from a connection's buffer. The target holds only the path and query of the
// request line, so the host is told by toAssetHost, which read() sets after parsing.
struct CloudWebServer::HttpRequest
{
    QByteArray method;
    QUrl target;
    QByteArray body;
    bool toAssetHost = false;
};

// What read() sends back. With cut set, nothing is written and the other members are ignored.
// Content-Length is added on sending and must not be among the headers.
struct CloudWebServer::HttpAnswer
{
    int status = 200;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    bool cut = false;

    static HttpAnswer json(int status, const QJsonObject& object)
    {
        return {status, QJsonDocument(object).toJson(QJsonDocument::Compact), {{"Content-Type", "application/json"}}};
    }
};

// The store is built from m_storeFolder, not from the parameter, which has been moved from by
// then; this relies on m_storeFolder being declared before m_store.
CloudWebServer::CloudWebServer(QString storeFolder, embedded::StoreOptions options)
    : m_storeFolder(std::move(storeFolder))
    , m_store(m_storeFolder, options)
{
    m_store.open();
    // No port is given, so the system picks a free one for each listener and several servers can
    // run side by side.
    m_api.listen(QHostAddress::LocalHost);
    // The second address lets read() tell asset requests from API requests by where the client
    // connected.
    m_assets.listen(QHostAddress(QStringLiteral("127.0.0.2")));
    QObject::connect(&m_api, &QTcpServer::newConnection, &m_api, [this] { accept(m_api); });
    QObject::connect(&m_assets, &QTcpServer::newConnection, &m_assets, [this] { accept(m_assets); });
}

// The sockets are children of the servers and die with them, after m_buffers and m_held are gone.
// A socket closing then would run the disconnected handler on destroyed members, so its signals
// are cut off first.
CloudWebServer::~CloudWebServer()
{
    for (QTcpServer* server : {&m_api, &m_assets}) {
        for (QTcpSocket* socket : server->findChildren<QTcpSocket*>())
            socket->disconnect();
    }
}

// The port is known only once m_api listens, which the constructor has done. The container and
// environment must build the path that apiPrefix expects.
web::WebService CloudWebServer::service() const
{
    web::WebService service;
    service.server = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_api.serverPort()));
    service.container = container;
    service.environment = QStringLiteral("development");
    service.apiToken = apiToken();
    return service;
}

// Adds to the valid tokens without ending earlier ones, so several sign-ins can be current at
// once; only api() and expireTokens() take tokens away.
QString CloudWebServer::issueToken()
{
    // Base64 on purpose: the token carries "+", "/" and "=", which the client must encode.
    QByteArray bytes(24, Qt::Uninitialized);
    // The 24 bytes are filled as six 32-bit values, so the size must stay a multiple of four.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    // 24 bytes encode to 32 characters without padding, and "+" or "/" would turn up only by
    // chance, so all three signs are added by hand. The token is 35 characters long.
    const QString token = QStringLiteral("+/") + QString::fromLatin1(bytes.toBase64()) + QStringLiteral("=");
    m_tokens.insert(token);
    return token;
}

// The next API call with an old token gets the 421 sign-in answer and counts as stale.
void CloudWebServer::expireTokens()
{
    m_tokens.clear();
}

void CloudWebServer::clearFaults()
{
    m_faults.clear();
    // The list is emptied before the loop because abort() runs the disconnected handler, which
    // removes the socket from m_held and would change the list being walked. The waiting client
    // sees its connection drop.
    for (QTcpSocket* socket : std::exchange(m_held, {}))
        socket->abort();
}

void CloudWebServer::accept(QTcpServer& server)
{
    // One newConnection signal can stand for several waiting connections, so all of them are
    // taken.
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            m_buffers.remove(socket);
            m_held.removeAll(socket);
            // Deleted later because this runs inside a signal of the socket itself.
            socket->deleteLater();
        });
    }
}

// Runs whenever bytes arrive, which may be part of a request or several at once. Whole requests
// are answered in order, and an unfinished rest stays in the buffer for the next call.
void CloudWebServer::read(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    while (auto request = takeRequest(buffer)) {
        request->toAssetHost = socket->localAddress() == QHostAddress(QStringLiteral("127.0.0.2"));
        const auto answer = route(*request);
        if (!answer) {
            // No answer at all means a hang. The request has already left the buffer, so nothing
            // answers it later; the socket stays open until clearFaults() or the client closes it.
            m_held.append(socket);
            return;
        }
        if (answer->cut) {
            // The disconnected handler removes this socket's entry from m_buffers during abort(),
            // which leaves the buffer reference dangling, so the loop must not go on.
            socket->abort();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer->status) + " Answer\r\n";
        for (const auto& [name, value] : answer->headers)
            head += name + ": " + value + "\r\n";
        // The connection stays open after an answer, so the client needs the length to find the
        // end of the body, even when it is empty.
        head += "Content-Length: " + QByteArray::number(answer->body.size()) + "\r\n\r\n";
        socket->write(head + answer->body);
    }
}

// Returns nothing and leaves the buffer untouched until both head and body have arrived. With the
// blank line found at 120 and a Content-Length of 30, it waits for 120 + 4 + 30 = 154 bytes and
// then removes exactly those.
std::optional<CloudWebServer::HttpRequest> CloudWebServer::takeRequest(QByteArray& buffer)
{
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // A request without the header counts as having no body.
    qsizetype length = 0;
    for (const QByteArray& line : lines) {
        // Header names are case-insensitive, hence the lowered copy. The prefix is 15 characters
        // long, and trimming removes the space before the number and the carriage return after it.
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    }
    if (buffer.size() < headEnd + 4 + length)
        return std::nullopt;
    HttpRequest request {requestLine.value(0), QUrl(QString::fromLatin1(requestLine.value(1))),
                         buffer.mid(headEnd + 4, length)};
    buffer.remove(0, headEnd + 4 + length);
    return request;
}

// Logs each request before any check, so requests() also shows those that are refused or faulted.
// An empty result tells read() to hold the connection.
std::optional<CloudWebServer::HttpAnswer> CloudWebServer::route(const HttpRequest& request)
{
    const QString path = request.target.path();
    if (request.toAssetHost) {
        m_requests.append(Request {path, QString()});
        if (path.startsWith(QLatin1String("/upload/")))
            return assetUpload(request);
        // Only a fault that names the download applies here, so one meant for every API operation
        // leaves asset files reachable. Uploads take no faults.
        if (const auto fault = takeFault(assetDownloadOperation, false))
            return faultAnswer(*fault);
        return assetDownload(request);
    }
    if (path == QLatin1String("/signin")) {
        m_requests.append(Request {path, QString()});
        return signInPage(request);
    }
    // The path "/database/1/<container>/development/private/records/modify" leaves
    // "private/records/modify", which splits into the database "private" and the operation
    // "records/modify". A path without the prefix leaves both empty and is refused below.
    QString operation = path.startsWith(apiPrefix) ? path.mid(apiPrefix.size()) : QString();
    const QString database = operation.section(QLatin1Char('/'), 0, 0);
    operation = operation.section(QLatin1Char('/'), 1);
    const QUrlQuery query(request.target);
    // Full decoding turns "%2B" back into "+", so the value can be compared with the tokens as
    // issued.
    const QString token = query.queryItemValue(QStringLiteral("ckWebAuthToken"), QUrl::FullyDecoded);
    m_requests.append(Request {operation, token});

    // Checked ahead of the faults, so a request with a wrong API token does not use one up.
    if (database.isEmpty() || query.queryItemValue(QStringLiteral("ckAPIToken")) != apiToken())
        return HttpAnswer::json(401,
                                errorItem(QStringLiteral("AUTHENTICATION_FAILED"), QStringLiteral("bad API token")));
    // A fault answers before api() looks at the web token, so the token is neither checked nor
    // replaced and the client can try again with it.
    if (const auto fault = takeFault(operation, true))
        return faultAnswer(*fault);
    return api(request, operation, token);
}

// An empty result stands for a hang. Each kind reads only some of the fault's fields; the status,
// for one, matters only to httpError.
std::optional<CloudWebServer::HttpAnswer> CloudWebServer::faultAnswer(const Fault& fault)
{
    switch (fault.kind) {
    case Fault::Kind::hang:
        return std::nullopt;
    case Fault::Kind::cut:
        return HttpAnswer {0, {}, {}, true};
    case Fault::Kind::raw:
        return HttpAnswer {200, fault.body, {{"Content-Type", "application/json"}}};
    case Fault::Kind::httpError: {
        QJsonObject body = errorItem(fault.serverErrorCode, fault.reason);
        // The retry time in the body and the one in the header are set separately, so a test can
        // send either, both or neither.
        if (fault.retryAfter)
            body.insert(QStringLiteral("retryAfter"), *fault.retryAfter);
        HttpAnswer answer = HttpAnswer::json(fault.status, body);
        if (!fault.retryAfterHeader.isEmpty())
            answer.headers.append({"Retry-After", fault.retryAfterHeader});
        return answer;
    }
    case Fault::Kind::zoneError: {
        QJsonObject zone = errorItem(fault.serverErrorCode, fault.reason);
        // The zone name is fixed and does not follow the request, so this fault suits clients that
        // sync the "Recordings" zone.
        zone.insert(QStringLiteral("zoneID"), QJsonObject {{QStringLiteral("zoneName"), QStringLiteral("Recordings")}});
        return HttpAnswer::json(200, QJsonObject {{QStringLiteral("zones"), QJsonArray {zone}}});
    }
    }
    return std::nullopt;
}

// The earliest added fault that matches wins, so one with count 0 hides later ones for the same
// operation until cleared.
std::optional<CloudWebServer::Fault> CloudWebServer::takeFault(const QString& operation, bool matchAny)
{
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        Fault& fault = m_faults[i];
        if (fault.operation != operation && !(matchAny && fault.operation.isEmpty()))
            continue;
        // Copied first, because removing the entry would leave the reference dangling.
        const Fault taken = fault;
        // A count of 2 drops to 1 and stays queued, and the next match removes it. A count of 0
        // skips the countdown and so never runs out.
        if (fault.count > 0 && --fault.count == 0)
            m_faults.removeAt(i);
        return taken;
    }
    return std::nullopt;
}

CloudWebServer::HttpAnswer CloudWebServer::api(const HttpRequest& request, const QString& operation,
                                               const QString& token)
{
    if (!m_tokens.contains(token)) {
        // A request without a token is a client that has not signed in, not one using an outdated
        // token.
        if (!token.isEmpty())
            ++m_staleTokenRequests;
        QJsonObject body
            = errorItem(QStringLiteral("AUTHENTICATION_REQUIRED"), QStringLiteral("request needs authorization"));
        body.insert(QStringLiteral("redirectURL"),
                    QStringLiteral("http://127.0.0.1:%1/signin?session=test").arg(m_api.serverPort()));
        return HttpAnswer::json(421, body);
    }
    // Every answer brings the next token; the one just used stops working.
    m_tokens.remove(token);
    // Issued before the operation runs, so failed and unknown operations bring a new token too.
    const QString next = issueToken();
    HttpAnswer answer;
    try {
        answer = answerOperation(operation, QJsonDocument::fromJson(request.body).object());
    } catch (const CloudError& error) {
        // Catches errors that end the whole operation. Those of a single zone or record are turned
        // into entries by the handlers and still arrive with status 200.
        answer = HttpAnswer::json(400, errorItem(serverCode(error, false), error.localizedDescription()));
    }
    // Added after the try block because the catch replaces the whole answer.
    answer.headers.append({"X-Apple-CloudKit-Web-Auth-Token", next.toLatin1()});
    return answer;
}

CloudWebServer::HttpAnswer CloudWebServer::answerOperation(const QString& name, const QJsonObject& body)
{
    if (name == QLatin1String("users/caller"))
        return HttpAnswer::json(200, QJsonObject {{QStringLiteral("userRecordName"), QStringLiteral("_test-user")}});
    if (name == QLatin1String("zones/modify"))
        return HttpAnswer::json(200, modifyZones(body));
    if (name == QLatin1String("changes/zone"))
        return HttpAnswer::json(200, zoneChanges(body));
    if (name == QLatin1String("records/lookup"))
        return HttpAnswer::json(200, lookup(body));
    if (name == QLatin1String("records/modify"))
        return HttpAnswer::json(200, modifyRecords(body));
    if (name == QLatin1String("assets/upload"))
        return HttpAnswer::json(200, uploadTokens(body));
    return HttpAnswer::json(404, errorItem(QStringLiteral("NOT_FOUND"), QStringLiteral("no such operation")));
}

CloudWebServer::HttpAnswer CloudWebServer::signInPage(const HttpRequest& request)
{
    const QUrl callback(QUrlQuery(request.target).queryItemValue(QStringLiteral("callback"), QUrl::FullyDecoded));
    if (!callback.isValid() || callback.host() != QLatin1String("127.0.0.1"))
        return HttpAnswer {400, "no callback", {}};
    // Starts from the callback's own query so that its parameters survive the redirect.
    QUrlQuery query(callback);
    // Encoded by hand because QUrlQuery leaves a plain "+" as it is, and a receiver that decodes
    // forms would read it as a space. The leading "+/" travels as "%2B%2F".
    query.addQueryItem(m_sessionParameter ? QStringLiteral("ckSession") : QStringLiteral("ckWebAuthToken"),
                       QString::fromLatin1(QUrl::toPercentEncoding(issueToken())));
    QUrl target = callback;
    target.setQuery(query);
    return HttpAnswer {302, {}, {{"Location", target.toEncoded()}}};
}

// Treats each operation as saving its zone. The zones go to the store in one call, and a
// CloudError from it fails the request as a whole in api().
QJsonObject CloudWebServer::modifyZones(const QJsonObject& body)
{
    QList<RecordZoneID> zones;
    QJsonArray answered;
    for (const QJsonValue& operation : body.value(QStringLiteral("operations")).toArray()) {
        const RecordZoneID zone = zoneOf(operation.toObject().value(QStringLiteral("zone")).toObject());
        zones.append(zone);
        answered.append(
            QJsonObject {{QStringLiteral("zoneID"), QJsonObject {{QStringLiteral("zoneName"), zone.zoneName}}},
                         {QStringLiteral("atomic"), true}});
    }
    m_store.saveZones(zones);
    return {{QStringLiteral("zones"), answered}};
}

// Answers for the first zone of the request only. A client repeats the call with the returned
// syncToken while moreComing is true.
QJsonObject CloudWebServer::zoneChanges(const QJsonObject& body)
{
    const QJsonObject request = body.value(QStringLiteral("zones")).toArray().at(0).toObject();
    const RecordZoneID zone = zoneOf(request);
    QJsonObject entry {{QStringLiteral("zoneID"), QJsonObject {{QStringLiteral("zoneName"), zone.zoneName}}}};
    std::optional<ServerChangeToken> since;
    // Without a token the store gets no starting point, which differs from an empty token. The
    // encoding must match the one used for the outgoing syncToken below.
    if (request.contains(QStringLiteral("syncToken")))
        since = ServerChangeToken {QByteArray::fromBase64(
            request.value(QStringLiteral("syncToken")).toString().toLatin1(), QByteArray::Base64UrlEncoding)};
    try {
        const ZoneChanges changes = m_store.zoneChanges(zone, since);
        QJsonArray records;
        for (const RecordResult& result : changes.records) {
            records.append(recordJson(*result.record));
            // Only records are logged here; deletions do not show up in delivered().
            m_delivered.append(result.recordID.recordName);
        }
        for (const RecordID& id : changes.deletions)
            records.append(
                QJsonObject {{QStringLiteral("recordName"), id.recordName}, {QStringLiteral("deleted"), true}});
        entry.insert(QStringLiteral("records"), records);
        entry.insert(QStringLiteral("moreComing"), changes.moreComing);
        entry.insert(QStringLiteral("syncToken"),
                     QString::fromLatin1(changes.changeToken.bytes.toBase64(QByteArray::Base64UrlEncoding)));
    } catch (const CloudError& error) {
        // The error joins the zone's entry and the answer stays a 200, the same shape that a
        // zoneError fault has.
        const QJsonObject failure = errorItem(serverCode(error, false), error.localizedDescription());
        for (auto it = failure.begin(); it != failure.end(); ++it)
            entry.insert(it.key(), it.value());
    }
    return {{QStringLiteral("zones"), QJsonArray {entry}}};
}

QJsonObject CloudWebServer::lookup(const QJsonObject& body)
{
    const RecordZoneID zone = zoneOf(body);
    QJsonArray records;
    for (const QJsonValue& wanted : body.value(QStringLiteral("records")).toArray()) {
        const QString name = wanted.toObject().value(QStringLiteral("recordName")).toString();
        // Caught per record, so one missing record does not spoil the others. Entries keep the
        // order of the request.
        try {
            records.append(recordJson(m_store.fetch(RecordID {name, zone})));
        } catch (const CloudError& error) {
            QJsonObject failure = errorItem(serverCode(error, false), error.localizedDescription());
            failure.insert(QStringLiteral("recordName"), name);
            records.append(failure);
        }
    }
    return {{QStringLiteral("records"), records}};
}

// The reverse of recordJson() for every type but assets, which come in as an upload receipt and go
// out as a download address. An unknown type throws, which ends the request as BAD_REQUEST.
std::optional<FieldValue> CloudWebServer::fieldValue(const QJsonObject& field)
{
    const QJsonValue value = field.value(QStringLiteral("value"));
    const QString type = field.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("STRING"))
        return value.toString();
    if (type == QLatin1String("INT64"))
        return value.toInteger();
    if (type == QLatin1String("DOUBLE"))
        return value.toDouble();
    if (type == QLatin1String("TIMESTAMP"))
        return QDateTime::fromMSecsSinceEpoch(value.toInteger(), Qt::UTC);
    if (type == QLatin1String("BYTES"))
        return QByteArray::fromBase64(value.toString().toLatin1());
    // An unknown receipt gives a path that no upload is written to.
    if (type == QLatin1String("ASSETID"))
        return Asset {m_uploads.value(value.toObject().value(QStringLiteral("receipt")).toString(),
                                      QStringLiteral("/no-such-upload"))};
    throw CloudError(CloudErrorCode::invalidArguments, QStringLiteral("expected a typed value"));
}

// Sorts the operations into saves and removals, hands them to the store as one batch and answers
// with the saves first, then the removals, whatever their order in the request. A field of unknown
// type throws before the store is touched.
QJsonObject CloudWebServer::modifyRecords(const QJsonObject& body)
{
    const RecordZoneID zone = zoneOf(body);
    QList<Record> save;
    QList<RecordID> remove;
    // Runs parallel to save, one entry for each, so both must be appended together.
    QList<bool> creating;
    SavePolicy policy = SavePolicy::ifServerRecordUnchanged;
    for (const QJsonValue& value : body.value(QStringLiteral("operations")).toArray()) {
        const QJsonObject operation = value.toObject();
        const QString type = operation.value(QStringLiteral("operationType")).toString();
        const QJsonObject json = operation.value(QStringLiteral("record")).toObject();
        const RecordID id {json.value(QStringLiteral("recordName")).toString(), zone};
        if (type == QLatin1String("forceDelete") || type == QLatin1String("delete")) {
            remove.append(id);
            continue;
        }
        // The store takes one policy for the whole batch, so the saves of a request should share a
        // type: each save overwrites the policy set by the one before.
        policy = type == QLatin1String("forceUpdate") ? SavePolicy::changedKeys
            : type == QLatin1String("forceReplace")   ? SavePolicy::allKeys
                                                      : SavePolicy::ifServerRecordUnchanged;
        // The change tag is what the client last saw, and a record without one gets an empty tag.
        // The fields start empty and are filled in below.
        Record record = Record::fromServer(json.value(QStringLiteral("recordType")).toString(), id, {},
                                           json.value(QStringLiteral("recordChangeTag")).toString().toUtf8(), {}, {});
        const QJsonObject fields = json.value(QStringLiteral("fields")).toObject();
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            // An explicit null is how a client clears a field.
            if (it.value().toObject().value(QStringLiteral("value")).isNull())
                record.remove(it.key());
            else if (auto field = fieldValue(it.value().toObject()))
                record.set(it.key(), *field);
        }
        save.append(record);
        creating.append(type == QLatin1String("create"));
    }
    // A request that does not say is atomic. The time comes from the system clock, not from a
    // test's virtual one.
    const ModifyResult result = m_store.modify(save, remove, policy, body.value(QStringLiteral("atomic")).toBool(true),
                                               QDateTime::currentDateTimeUtc());
    QJsonArray records;
    for (qsizetype i = 0; i < result.saved.size(); ++i) {
        const RecordResult& saved = result.saved[i];
        if (saved.error) {
            // Relies on the store returning results in the order of save. The same clash reads
            // EXISTS for a "create" and CONFLICT for an update.
            QJsonObject failure = errorItem(serverCode(*saved.error, creating[i]), saved.error->localizedDescription());
            failure.insert(QStringLiteral("recordName"), saved.recordID.recordName);
            records.append(failure);
        } else {
            records.append(recordJson(*saved.record));
        }
    }
    for (const RecordID& id : remove) {
        if (result.deleted.contains(id))
            records.append(
                QJsonObject {{QStringLiteral("recordName"), id.recordName}, {QStringLiteral("deleted"), true}});
        else
            records.append(errorItem(QStringLiteral("ATOMIC_ERROR"), QStringLiteral("batch failed")));
    }
    return {{QStringLiteral("records"), records}};
}

// Each token keeps the keys the client sent and gains an address. The counter makes it unique: the
// first ends in "/upload/1", the next in "/upload/2".
QJsonObject CloudWebServer::uploadTokens(const QJsonObject& body)
{
    QJsonArray tokens;
    for (const QJsonValue& value : body.value(QStringLiteral("tokens")).toArray()) {
        QJsonObject token = value.toObject();
        token.insert(QStringLiteral("url"),
                     QStringLiteral("http://127.0.0.2:%1/upload/%2").arg(m_assets.serverPort()).arg(++m_uploadCount));
        tokens.append(token);
    }
    return {{QStringLiteral("tokens"), tokens}};
}

CloudWebServer::HttpAnswer CloudWebServer::assetUpload(const HttpRequest& request)
{
    // "/upload/3" gives "receipt-3", and the body is stored as "upload-receipt-3" in the store
    // folder.
    const QString receipt = QStringLiteral("receipt-") + request.target.path().section(QLatin1Char('/'), 2);
    const QString path = QDir(m_storeFolder).filePath(QStringLiteral("upload-") + receipt);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(request.body) != request.body.size())
        return HttpAnswer {500, {}, {}};
    m_uploads.insert(receipt, path);
    // The 20 bytes of a SHA-1 hash encode to 28 characters, the length recordJson() also gives its
    // checksums.
    const QString checksum
        = QString::fromLatin1(QCryptographicHash::hash(request.body, QCryptographicHash::Sha1).toBase64());
    return HttpAnswer::json(200,
                            QJsonObject {{QStringLiteral("singleFile"),
                                          QJsonObject {{QStringLiteral("wrappingKey"), QStringLiteral("key")},
                                                       {QStringLiteral("fileChecksum"), checksum},
                                                       {QStringLiteral("receipt"), receipt},
                                                       {QStringLiteral("referenceChecksum"), checksum},
                                                       {QStringLiteral("size"), request.body.size()}}}});
}

CloudWebServer::HttpAnswer CloudWebServer::assetDownload(const HttpRequest& request)
{
    // Takes the part after "/download/"; the file name behind it and the query are ignored.
    const QString hash = request.target.path().section(QLatin1Char('/'), 2, 2);
    QFile file(QDir(m_storeFolder).filePath(QStringLiteral("assets/") + hash));
    // The length is tested first, so a name that is empty or too short is never opened.
    if (hash.size() != 64 || !file.open(QIODevice::ReadOnly))
        return HttpAnswer {404, {}, {}};
    return HttpAnswer {200, file.readAll(), {{"Content-Type", "application/octet-stream"}}};
}

// The "type" written beside each value is what fieldValue() reads when a client sends the field
// back.
QJsonObject CloudWebServer::recordJson(const Record& record)
{
    QJsonObject fields;
    for (auto it = record.fields().begin(); it != record.fields().end(); ++it) {
        const FieldValue& value = it.value();
        QJsonObject field;
        if (const auto* text = std::get_if<QString>(&value))
            field = {{QStringLiteral("value"), *text}, {QStringLiteral("type"), QStringLiteral("STRING")}};
        else if (const auto* integer = std::get_if<qint64>(&value))
            field = {{QStringLiteral("value"), *integer}, {QStringLiteral("type"), QStringLiteral("INT64")}};
        else if (const auto* number = std::get_if<double>(&value))
            field = {{QStringLiteral("value"), *number}, {QStringLiteral("type"), QStringLiteral("DOUBLE")}};
        else if (const auto* date = std::get_if<QDateTime>(&value))
            field = {{QStringLiteral("value"), date->toMSecsSinceEpoch()},
                     {QStringLiteral("type"), QStringLiteral("TIMESTAMP")}};
        else if (const auto* bytes = std::get_if<QByteArray>(&value))
            field = {{QStringLiteral("value"), QString::fromLatin1(bytes->toBase64())},
                     {QStringLiteral("type"), QStringLiteral("BYTES")}};
        else if (const auto* asset = std::get_if<Asset>(&value)) {
            // The last part of the stored path becomes the address, so assetDownload() finds the
            // file only if it lies in the store's "assets" folder under a 64-character name.
            const QString hash = asset->filePath.section(QLatin1Char('/'), -1);
            // "${f}" is sent as it stands, a placeholder for the client to replace with a file
            // name.
            const QString url = QStringLiteral("http://127.0.0.2:%1/download/%2/${f}?o=signed&e=1893456000")
                                    .arg(m_assets.serverPort())
                                    .arg(hash);
            field = {{QStringLiteral("type"), QStringLiteral("ASSETID")},
                     {QStringLiteral("value"),
                      QJsonObject {{QStringLiteral("downloadURL"), url},
                                   {QStringLiteral("fileChecksum"), hash.left(28)},
                                   {QStringLiteral("size"), QFileInfo(asset->filePath).size()}}}};
        }
        fields.insert(it.key(), field);
    }
    // A missing date is sent as 0. The user is the one "users/caller" reports, so every record
    // appears to be the caller's own.
    auto stamp = [](const std::optional<QDateTime>& date) {
        return QJsonObject {{QStringLiteral("timestamp"), date ? date->toMSecsSinceEpoch() : 0},
                            {QStringLiteral("userRecordName"), QStringLiteral("_test-user")}};
    };
    return {{QStringLiteral("recordName"), record.recordID().recordName},
            {QStringLiteral("recordType"), record.recordType()},
            {QStringLiteral("recordChangeTag"), QString::fromUtf8(record.recordChangeTag())},
            {QStringLiteral("fields"), fields},
            {QStringLiteral("created"), stamp(record.creationDate())},
            {QStringLiteral("modified"), stamp(record.modificationDate())}};
}

} // namespace voxlet::test
