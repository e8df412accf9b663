// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <optional>

class QTcpSocket;

namespace voxlet::cloud::web {

// The browser's way back after the sign-in: a one-shot HTTP listener on 127.0.0.1 at a port the
// system picks. Only a request to its callback address with the random state value it made
// counts; it takes the web token from either parameter name the service uses, answers with a
// page saying the window can be closed, and stops listening.
class SignInListener final : public QObject
{
    Q_OBJECT
public:
    explicit SignInListener(QObject* parent = nullptr);
    ~SignInListener() override;

    // False when no port could be opened.
    bool listen();
    // Where the sign-in page sends the browser, state included.
    QUrl callbackUrl() const;
    // The token, once a browser brought it.
    const std::optional<QString>& token() const { return m_token; }

signals:
    void tokenReceived(const QString& token);

private:
    void accept();
    void read(QTcpSocket* socket);
    void answer(QTcpSocket* socket, int status, const QString& message);
    std::optional<QString> tokenOf(const QByteArray& requestLine) const;

    QTcpServer m_server;
    QString m_state;
    std::optional<QString> m_token;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

} // namespace voxlet::cloud::web
