// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QUrl>
#include <optional>

class QTcpSocket;

namespace voxlet::test {

// A model hub on 127.0.0.1 serving files as the hub protocol says: 200 with Content-Length,
// 206 for "Range: bytes=N-" (416 past the end), the SHA-256 in X-Checksum-Sha256, and 404 for
// anything else. It can break off its next answer, ignore ranges, or redirect a path (to a
// second server, as a hub that keeps its files on a storage host). Every answer closes its
// connection.
class ModelHubServer
{
public:
    struct Request
    {
        QByteArray path;
        QByteArray range; // the Range header, empty when none
    };

    ModelHubServer();
    ~ModelHubServer();

    QUrl url() const;

    // Serves `body` at `path` with its own SHA-256, or with `checksum` when given (empty: none).
    void serve(const QByteArray& path, const QByteArray& body, std::optional<QByteArray> checksum = std::nullopt);
    // The next answer with a body sends only this many bytes of it, then closes.
    void breakOffNextAfter(qint64 bytes) { m_breakOffAfter = bytes; }
    void setHonoursRanges(bool honours) { m_honoursRanges = honours; }
    // Answers `path` with "302 Found" to `location` and these extra headers (the hub's word on
    // the file it sends on to: "X-Linked-Size", "X-Linked-Etag").
    void redirect(const QByteArray& path, const QByteArray& location, const QByteArray& headers = {})
    {
        m_redirects.insert(path, {location, headers});
    }

    const QList<Request>& requests() const { return m_requests; }

private:
    struct File
    {
        QByteArray body;
        QByteArray checksum;
    };
    struct Redirect
    {
        QByteArray location;
        QByteArray headers; // lines, each ending in "\r\n"
    };

    void read(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Request& request);

    QTcpServer m_server;
    QHash<QByteArray, File> m_files;
    QHash<QByteArray, Redirect> m_redirects;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<Request> m_requests;
    std::optional<qint64> m_breakOffAfter;
    bool m_honoursRanges = true;
};

} // namespace voxlet::test
