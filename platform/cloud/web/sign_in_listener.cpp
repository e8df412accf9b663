// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/web/sign_in_listener.h"

#include "platform/cloud/web/web_session.h"

#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrlQuery>

namespace voxlet::cloud::web {

namespace {

// Waits on the loopback address for the browser to bring back a web token after sign-in. Each
// accepted socket has a buffer that grows until the first line of the request is complete; that
// line alone decides the answer. A line with the right path, state and a well-formed token closes
// the server, stores the token and emits the signal, while others get an error page and leave the
// server listening. A socket and its buffer go away when it disconnects.
constexpr qsizetype headLimit = 16 * 1024;
const QString callbackPath = QStringLiteral("/callback");

QString randomState()
{
    // The 32 bytes are filled as eight 32-bit numbers and give 64 hexadecimal digits, which need
    // no escaping in an address.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

// Compares without stopping at the first difference, so timing tells nothing about the state.
bool sameState(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return false;
    int difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= a[i].unicode() ^ b[i].unicode();
    return difference == 0;
}

// The message is put into the HTML unescaped, so it must be fixed text and not anything from the
// request.
QByteArray page(const QString& message)
{
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Voxlet</title></head>"
                          "<body><p>%1</p></body></html>")
        .arg(message)
        .toUtf8();
}

} // namespace

SignInListener::SignInListener(QObject* parent)
    : QObject(parent)
    , m_state(randomState())
{
    connect(&m_server, &QTcpServer::newConnection, this, &SignInListener::accept);
}

SignInListener::~SignInListener()
{
    // The sockets are children of this object and are deleted after m_buffers is gone. Without
    // this step, a disconnect at that point would run the handler on a destroyed table.
    for (QTcpSocket* socket : m_buffers.keys())
        socket->disconnect(this);
}

bool SignInListener::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl SignInListener::callbackUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    // The port is known once listen() has succeeded, so the address must be asked for after that.
    url.setPort(m_server.serverPort());
    url.setPath(callbackPath);
    url.setQuery(QUrlQuery {{QStringLiteral("state"), m_state}});
    return url;
}

void SignInListener::accept()
{
    // One signal may stand for several waiting connections, so all of them are taken.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void SignInListener::read(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    // At most one byte beyond the limit is kept: the buffer stops at 16385 bytes, and that last
    // byte is what shows the line is too long.
    buffer += socket->read(headLimit + 1 - buffer.size());
    const qsizetype lineEnd = buffer.indexOf("\r\n");
    if (lineEnd < 0) {
        if (buffer.size() > headLimit)
            answer(socket, 431, QStringLiteral("This request is too long."));
        return;
    }
    const auto token = tokenOf(buffer.left(lineEnd));
    if (!token) {
        answer(socket, 400, QStringLiteral("This sign-in link is not for this Voxlet. Start the sign-in again."));
        return;
    }
    answer(socket, 200, QStringLiteral("Voxlet is signed in to iCloud. You can close this window."));
    // Closing stops new connections but leaves this socket open to deliver its page. The token is
    // stored before the signal, so a receiver can already read it from token().
    m_server.close();
    m_token = token;
    emit tokenReceived(*token);
}

std::optional<QString> SignInListener::tokenOf(const QByteArray& requestLine) const
{
    const QList<QByteArray> parts = requestLine.split(' ');
    // A second connection accepted before the close is refused here, which keeps the listener to
    // one token.
    if (parts.size() != 3 || parts[0] != "GET" || !m_server.isListening())
        return std::nullopt;
    const QUrl target(QString::fromLatin1(parts[1]), QUrl::StrictMode);
    if (!target.isValid() || target.path() != callbackPath)
        return std::nullopt;
    const QUrlQuery query(target);
    if (!sameState(query.queryItemValue(QStringLiteral("state")), m_state))
        return std::nullopt;
    for (const char* name : {"ckWebAuthToken", "ckSession"}) {
        // Full decoding restores characters the address had to escape, such as %2B for a plus
        // sign.
        const QString token = query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
        if (WebSession::isToken(token))
            return token;
    }
    return std::nullopt;
}

void SignInListener::answer(QTcpSocket* socket, int status, const QString& message)
{
    const QByteArray body = page(message);
    const QByteArray reason = status == 200 ? "OK" : status == 400 ? "Bad Request" : "Request Header Fields Too Large";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
                  + "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
                    "Content-Length: "
                  + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // Qt sends the written bytes before it closes the connection; the disconnected handler then
    // removes the buffer.
    socket->disconnectFromHost();
}

} // namespace voxlet::cloud::web
