// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/platform/speech/model_hub_server.h"

#include <QCryptographicHash>
#include <QTcpSocket>

namespace voxlet::test {

// Serves files from memory over HTTP, with redirects, ranges, checksums and a connection that can
// break off on purpose. Each socket's bytes are buffered until the head of a request is complete;
// read() then records the request and answer() replies and closes the connection. Bodies of
// requests are not read.
ModelHubServer::ModelHubServer()
{
    m_server.listen(QHostAddress::LocalHost);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                m_buffers.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

ModelHubServer::~ModelHubServer()
{
    // The sockets are children of m_server and outlive this body, so their handlers are cut off
    // before the buffers go.
    for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>())
        socket->disconnect();
}

QUrl ModelHubServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void ModelHubServer::serve(const QByteArray& path, const QByteArray& body, std::optional<QByteArray> checksum)
{
    // Without a checksum the real SHA-256 is used. A given one is sent as it is, even if it does
    // not match, and an empty one leaves the header out.
    m_files.insert(path, {body, checksum.value_or(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex())});
}

void ModelHubServer::read(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    // One request is answered per connection, so the rest of the buffer can go.
    buffer.clear();
    Request request;
    request.path = lines.first().trimmed().split(' ').value(1);
    for (const QByteArray& line : lines) {
        if (line.toLower().startsWith("range:"))
            request.range = line.mid(6).trimmed();
    }
    m_requests.append(request);
    answer(socket, request);
}

void ModelHubServer::answer(QTcpSocket* socket, const Request& request)
{
    const auto found = m_files.constFind(request.path);
    QByteArray head;
    QByteArray body;
    // A redirect wins over a file stored under the same path.
    if (const auto moved = m_redirects.constFind(request.path); moved != m_redirects.constEnd()) {
        head = "HTTP/1.1 302 Found\r\nLocation: " + moved->location + "\r\nContent-Length: 0\r\n" + moved->headers;
    } else if (found == m_files.constEnd()) {
        head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n";
    } else {
        const qint64 size = found->body.size();
        // For "bytes=100-" the dash is at 9, so three characters from 6 on give 100. An end after
        // the dash is ignored.
        const qint64 from = m_honoursRanges && request.range.startsWith("bytes=")
            ? request.range.mid(6, request.range.indexOf('-') - 6).toLongLong()
            : 0;
        // The second condition lets an empty file, asked for from 0, be answered with 200.
        if (from >= size && from > 0) {
            head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + QByteArray::number(size)
                + "\r\nContent-Length: 0\r\n";
            if (!found->checksum.isEmpty())
                head += "X-Checksum-Sha256: " + found->checksum + "\r\n";
        } else {
            body = found->body.mid(from);
            // From 100 in a file of 1000 bytes gives "bytes 100-999/1000" and a length of 900.
            head = from > 0 ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(from) + "-"
                    + QByteArray::number(size - 1) + "/" + QByteArray::number(size) + "\r\n"
                            : QByteArray("HTTP/1.1 200 OK\r\n");
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
            if (!found->checksum.isEmpty())
                head += "X-Checksum-Sha256: " + found->checksum + "\r\n";
        }
    }
    // The head already states the full length, so the client can tell that the body was cut short.
    // This happens once, then the next answer is whole.
    if (m_breakOffAfter && !body.isEmpty()) {
        body.truncate(*m_breakOffAfter);
        m_breakOffAfter.reset();
    }
    socket->write(head + "Connection: close\r\n\r\n" + body);
    // Closes only after the pending bytes have been written.
    socket->disconnectFromHost();
}

} // namespace voxlet::test
