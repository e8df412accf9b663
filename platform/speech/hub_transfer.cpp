// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/speech/hub_transfer.h"

#include "platform/network/transport_policy.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QFile>
#include <QNetworkReply>
#include <QRegularExpression>
#include <memory>

namespace voxlet {

namespace {

constexpr int transferTimeoutMs = 60'000; // of silence from the hub, not of the whole download
// Without a cap Qt reads the network as fast as it comes while the main loop writes the file, and
// a link faster than that keeps the unwritten rest of the model in memory.
constexpr qint64 readBufferBytes = 4 << 20;

QString tr(const char* text)
{
    return QCoreApplication::translate("voxlet::ModelHub", text);
}

struct ContentRange
{
    qint64 first = -1; // -1 for "*/size"
    qint64 size = -1;
};

std::optional<ContentRange> parseContentRange(const QByteArray& header)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^bytes (?:(\d+)-\d+|\*)/(\d+)$)"));
    const auto match = pattern.match(QString::fromLatin1(header.trimmed()));
    if (!match.hasMatch())
        return std::nullopt;
    return ContentRange {match.captured(1).isEmpty() ? -1 : match.captured(1).toLongLong(),
                         match.captured(2).toLongLong()};
}

qint64 parseLinkedSize(const QByteArray& header)
{
    bool ok = false;
    const qint64 size = header.trimmed().toLongLong(&ok);
    return ok && size >= 0 ? size : -1;
}

// A hub that keeps its files elsewhere tags them with their SHA-256, quoted and possibly weak;
// a tag of another form is no checksum.
QByteArray parseLinkedSha256(const QByteArray& header)
{
    static const QRegularExpression pattern(QStringLiteral(R"re(^(?:W/)?"?([0-9A-Fa-f]{64})"?$)re"));
    const auto match = pattern.match(QString::fromLatin1(header.trimmed()));
    return match.hasMatch() ? match.captured(1).toLower().toLatin1() : QByteArray();
}

// One answer's progress into the partial file; shared with the reply's signal handlers.
struct Transfer
{
    QFile file;
    qint64 offset = 0; // bytes in the file before this answer's body
    qint64 received = 0;
    qint64 size = -1;
    QByteArray sha256;
    qint64 linkedSize = -1; // as the hub's redirect to its storage announced it
    QByteArray linkedSha256;
    bool started = false;
    bool writing = false; // the answer's body is the file, from `offset` on
    std::optional<SpeechError> failure;
    SpeechEngine::Progress progress;
};

void fail(Transfer& t, QNetworkReply* reply, SpeechError error)
{
    if (!t.failure)
        t.failure = std::move(error);
    reply->abort();
}

// The hub vouches for what its storage host sends: both must describe the same file.
std::optional<SpeechError> disagreement(const Transfer& t, qint64 size, const QByteArray& sha256)
{
    if (t.linkedSize >= 0 && size != t.linkedSize)
        return SpeechError(
            SpeechErrorKind::hubRefused,
            tr("The model hub announced a model of %1 bytes but sent one of %2 bytes.").arg(t.linkedSize).arg(size));
    if (!t.linkedSha256.isEmpty() && !sha256.isEmpty() && sha256 != t.linkedSha256)
        return SpeechError(SpeechErrorKind::hubRefused, tr("The model hub gave two different checksums of the model."));
    return std::nullopt;
}

QByteArray sentSha256(const QNetworkReply& reply)
{
    return reply.rawHeader("X-Checksum-Sha256").trimmed().toLower();
}

// Reads the answer's status and headers, once, before its first bytes are kept.
void start(Transfer& t, QNetworkReply* reply)
{
    t.started = true;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 206) {
        const auto range = parseContentRange(reply->rawHeader("Content-Range"));
        if (!range || range->first != t.offset) {
            fail(t, reply,
                 SpeechError(SpeechErrorKind::hubRefused,
                             tr("The model hub sent a part of the model that was not asked for.")));
            return;
        }
        t.size = range->size;
        t.writing = true;
    } else if (status == 200) {
        if (t.offset > 0 && !t.file.resize(0)) {
            fail(t, reply,
                 SpeechError(SpeechErrorKind::storage,
                             tr("The model download cannot be restarted: %1").arg(t.file.errorString())));
            return;
        }
        t.offset = 0;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        t.size = length.isValid() ? length.toLongLong() : -1;
        t.writing = true;
        if (t.size < 0) {
            fail(t, reply,
                 SpeechError(SpeechErrorKind::hubRefused, tr("The model hub did not say how large the model is.")));
            return;
        }
    }
    if (!t.writing)
        return;
    const QByteArray sha256 = sentSha256(*reply);
    if (auto error = disagreement(t, t.size, sha256))
        fail(t, reply, std::move(*error));
    t.sha256 = t.linkedSha256.isEmpty() ? sha256 : t.linkedSha256;
}

void receive(Transfer& t, QNetworkReply* reply)
{
    if (!t.started)
        start(t, reply);
    if (t.failure)
        return;
    const QByteArray bytes = reply->readAll();
    if (!t.writing)
        return;
    // A write that fills the disk comes back short without a reason; the next one gives it.
    for (qint64 written = 0; written < bytes.size();) {
        const qint64 count = t.file.write(bytes.constData() + written, bytes.size() - written);
        if (count <= 0) {
            fail(t, reply,
                 SpeechError(SpeechErrorKind::storage, tr("The model cannot be saved: %1").arg(t.file.errorString())));
            return;
        }
        written += count;
    }
    t.received += bytes.size();
    if (t.progress && t.size > 0)
        t.progress(std::min(1.0, static_cast<double>(t.offset + t.received) / static_cast<double>(t.size)));
}

QNetworkReply* get(QNetworkAccessManager& network, const QUrl& url, const std::shared_ptr<Transfer>& t)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(transferTimeoutMs);
    // Byte ranges count the file's own bytes, so no transparent compression.
    request.setRawHeader("Accept-Encoding", "identity");
    if (t->offset > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(t->offset) + "-");
    QNetworkReply* reply = network.get(request);
    reply->setReadBufferSize(readBufferBytes);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [t, reply] { receive(*t, reply); });
    QObject::connect(reply, &QNetworkReply::redirected, reply, [t, reply](const QUrl& target) {
        // The headers are still the redirect's own: the hub's word on the file it sends on to.
        if (const qint64 size = parseLinkedSize(reply->rawHeader("X-Linked-Size")); size >= 0)
            t->linkedSize = size;
        if (QByteArray sha256 = parseLinkedSha256(reply->rawHeader("X-Linked-Etag")); !sha256.isEmpty())
            t->linkedSha256 = std::move(sha256);
        if (isTlsOrLoopback(target))
            emit reply->redirectAllowed();
        else
            fail(*t, reply,
                 SpeechError(SpeechErrorKind::hubRefused,
                             tr("The model hub redirected the download to an insecure address.")));
    });
    return reply;
}

SpeechError networkError(const QNetworkReply& reply)
{
    const QNetworkReply::NetworkError code = reply.error();
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Qt numbers connection and proxy failures below 200; above are answers the hub gave.
    const bool unreachable = code < QNetworkReply::ContentAccessDenied && code != QNetworkReply::TooManyRedirectsError
        && code != QNetworkReply::InsecureRedirectError;
    if (unreachable)
        return SpeechError(SpeechErrorKind::urlLoading,
                           tr("The model hub cannot be reached: %1").arg(reply.errorString()), static_cast<int>(code));
    if (status == 404)
        return SpeechError(SpeechErrorKind::hubRefused,
                           tr("The model hub has no such model (%1).").arg(reply.url().toDisplayString()));
    return SpeechError(SpeechErrorKind::hubRefused,
                       tr("The model hub refused the download: %1").arg(reply.errorString()));
}

// The answer to a range that starts at or past the end of the hub's file.
TransferredFile rangeRefused(const Transfer& t, const QNetworkReply& reply)
{
    const auto range = parseContentRange(reply.rawHeader("Content-Range"));
    TransferredFile file;
    file.size = range ? range->size : -1;
    const QByteArray sha256 = sentSha256(reply);
    if (range) {
        if (auto error = disagreement(t, file.size, sha256))
            throw std::move(*error);
    }
    file.sha256 = t.linkedSha256.isEmpty() ? sha256 : t.linkedSha256;
    file.alreadyComplete = file.size == t.offset;
    file.rangeRefused = !file.alreadyComplete;
    return file;
}

} // namespace

QCoro::Task<TransferredFile> downloadToFile(QNetworkAccessManager& network, QUrl url, QString partialPath,
                                            SpeechEngine::Progress progress)
{
    auto t = std::make_shared<Transfer>();
    t->progress = std::move(progress);
    t->file.setFileName(partialPath);
    if (!t->file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw SpeechError(SpeechErrorKind::storage,
                          tr("The model cannot be saved in %1: %2").arg(partialPath, t->file.errorString()));
    t->offset = t->file.size();
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(get(network, url, t),
                                                                   [](QNetworkReply* r) { r->deleteLater(); });
    QNetworkReply* finished = reply.get();
    co_await finished;
    if (!t->started)
        start(*t, reply.get());
    // The last bytes may still be in the file's buffer: a disk that is full for them is no
    // complete download. As a short write, a flush cut short fails without a reason; a second
    // one gives it.
    if (!t->file.flush() && !t->file.flush() && !t->failure)
        t->failure
            = SpeechError(SpeechErrorKind::storage, tr("The model cannot be saved: %1").arg(t->file.errorString()));
    t->file.close();
    if (t->failure)
        throw *t->failure;
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 416)
        co_return rangeRefused(*t, *reply);
    if (reply->error() != QNetworkReply::NoError)
        throw networkError(*reply);
    if (!t->writing)
        throw SpeechError(SpeechErrorKind::hubRefused,
                          tr("The model hub gave no model: %1")
                              .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
    if (t->offset + t->received != t->size)
        throw SpeechError(SpeechErrorKind::urlLoading, tr("The model download broke off."));
    co_return TransferredFile {t->size, t->sha256, false};
}

} // namespace voxlet
