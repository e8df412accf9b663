// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/platform/loopback_http_server.h"

#include "tests/support/virtual_clock.h"

#include <QJsonDocument>
#include <QTcpSocket>

namespace voxlet::test {

// Accepts connections on a free local port, collects the bytes of each socket in its own buffer,
// and cuts complete requests off the front into one shared list. Everything runs from socket
// signals, so requests arrive only while the event loop turns, which waitForRequests takes care
// of. A body that is not a JSON object gives an empty object here.
QJsonObject LoopbackHttpServer::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

LoopbackHttpServer::LoopbackHttpServer()
{
    // No port is given, so the system picks a free one; url() reads it back.
    m_server.listen(QHostAddress::LocalHost);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // The sockets are the server's children; they must not call back into a half-destroyed server.
    for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>())
        socket->disconnect();
}

QUrl LoopbackHttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

bool LoopbackHttpServer::waitForRequests(qsizetype count) const
{
    return VirtualClock::settleUntil([&] { return m_requests.size() >= count; });
}

void LoopbackHttpServer::accept()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::read(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    // One read may bring part of a request or several at once. Whatever is incomplete stays in the
    // buffer for the next read.
    while (takeRequest(buffer)) {
        if (m_answering)
            socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
    }
}

// Moves one complete request from the front of `buffer` into the record.
bool LoopbackHttpServer::takeRequest(QByteArray& buffer)
{
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    // Splitting at the line feed leaves a carriage return on each line, which the trimmed() calls
    // remove.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    Request request;
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    const qsizetype bodyStart = headEnd + 4;
    // The buffer is still untouched here, so the next read parses the same head again with more of
    // the body present.
    if (buffer.size() < bodyStart + length)
        return false;
    request.body = buffer.mid(bodyStart, length);
    // With the head ending at 50 and a length of 10, the body is bytes 54 to 63 and 64 bytes go.
    buffer.remove(0, bodyStart + length);
    m_requests.append(request);
    return true;
}

} // namespace voxlet::test
