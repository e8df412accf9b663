// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/speech/speech_engine.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QUrl>

namespace voxlet {

// What the hub said of the file it sent.
struct TransferredFile
{
    qint64 size = 0; // the whole file's
    QByteArray sha256; // lower-case hexadecimal, the redirect's or the answer's; empty when none came
    bool alreadyComplete = false; // the partial file held every byte already
    bool rangeRefused = false; // the partial file does not fit the hub's file: start it again
};

// Downloads `url` into `partialPath`, resuming after the bytes already there with a range
// request (a plain 200 answer starts the file again). Reports progress as the fraction of the
// whole file present, every time bytes arrive. A redirect that announces the file's size and
// SHA-256 (X-Linked-Size, X-Linked-Etag) binds the storage host's answer to them. Throws
// SpeechError: URL-loading when the hub is out of reach or the transfer breaks off (the partial
// file is kept), hubRefused for an HTTP error, an unsafe redirect or an answer that contradicts
// the redirect, storage when the file cannot be written.
QCoro::Task<TransferredFile> downloadToFile(QNetworkAccessManager& network, QUrl url, QString partialPath,
                                            SpeechEngine::Progress progress);

} // namespace voxlet
