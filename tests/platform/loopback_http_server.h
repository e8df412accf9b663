// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace voxlet::test {

// A minimal HTTP/1.1 server on 127.0.0.1 that records every request it reads and answers
// 204, or holds its answers back while `setAnswering(false)`.
class LoopbackHttpServer
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        QJsonObject json() const;
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();

    QUrl url(const QString& path) const;
    void setAnswering(bool answering) { m_answering = answering; }
    const QList<Request>& requests() const { return m_requests; }
    // Runs the event loop until `count` requests were read; false after a few seconds.
    bool waitForRequests(qsizetype count) const;

private:
    void accept();
    void read(QTcpSocket* socket);
    bool takeRequest(QByteArray& buffer);

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<Request> m_requests;
    bool m_answering = true;
};

} // namespace voxlet::test
