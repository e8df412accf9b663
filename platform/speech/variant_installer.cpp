// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/speech/variant_installer.h"

#include "engine/engine_error.h"
#include "engine/model/variant_converter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <filesystem>

namespace voxlet {

namespace fs = std::filesystem;

namespace {

// Turns a downloaded ggml file into an installed variant folder, in two blocking steps.
// verifyDownload comes first and vouches for the bytes; installVariant then converts them in a
// staging folder and renames the result into place. Both throw SpeechError and treat the download
// by the cause: content that proves wrong is deleted so that it is fetched anew, while a storage
// failure leaves the file where it is.
QString tr(const char* text)
{
    return QCoreApplication::translate("voxlet::ModelHub", text);
}

// toStdString gives UTF-8, which fs::path takes as it is on Linux.
fs::path pathOf(const QString& path)
{
    return fs::path(path.toStdString());
}

// Removes the file before building the error, so that the next attempt cannot resume from bad
// bytes. It returns the error; the caller throws it.
SpeechError damaged(const QString& path, const QString& why)
{
    QFile::remove(path);
    return SpeechError(SpeechErrorKind::damagedDownload,
                       tr("The downloaded model is damaged (%1); it will be downloaded again.").arg(why));
}

// Empties the folder but keeps it. Errors are swallowed: a missing folder ends the loop at once,
// and an entry that cannot be removed is left behind.
void clearFolder(const fs::path& folder)
{
    std::error_code ignored;
    for (fs::directory_iterator it(folder, ignored), end; it != end; it.increment(ignored))
        fs::remove_all(it->path(), ignored);
}

// The random suffix keeps a new name from clashing with a leftover that clearFolder could not
// remove.
QString unique(const QString& name)
{
    return name + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128);
}

} // namespace

void verifyDownload(const QString& path, const TransferredFile& expected, const std::optional<PinnedFile>& pinned)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SpeechError(SpeechErrorKind::storage,
                          tr("The downloaded model cannot be read: %1").arg(file.errorString()));
    // The size costs nothing to check, so a truncated file is refused before any hashing.
    if (file.size() != expected.size)
        throw damaged(path, tr("%1 bytes instead of %2").arg(file.size()).arg(expected.size));
    if (expected.sha256.isEmpty() && !pinned)
        return;
    // Both in one pass: the file can be gigabytes.
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 read; (read = file.read(chunk.data(), chunk.size())) != 0;) {
        // A read error says nothing about the content, so the file is kept, unlike after a
        // mismatch.
        if (read < 0)
            throw SpeechError(SpeechErrorKind::storage,
                              tr("The downloaded model cannot be read: %1").arg(file.errorString()));
        // Only the bytes just read are hashed; the last chunk is usually shorter than the 1 MiB
        // buffer, whose remainder holds old data.
        const QByteArrayView bytes(chunk.constData(), read);
        sha1.addData(bytes);
        sha256.addData(bytes);
    }
    // toHex gives lower-case digits, so the expected checksums must be lower case too. A differing
    // pinned size only rules out the pinned match; the hub's SHA-256 can still accept the file.
    const bool matchesPinned = pinned && file.size() == pinned->size && sha1.result().toHex() == pinned->sha1;
    const bool matchesHub = !expected.sha256.isEmpty() && sha256.result().toHex() == expected.sha256;
    if (matchesPinned || matchesHub)
        return;
    file.close();
    QFile::remove(path);
    throw SpeechError(SpeechErrorKind::damagedDownload,
                      tr("The downloaded model %1 does not match its published checksum; it will be downloaded again.")
                          .arg(QFileInfo(path).completeBaseName()));
}

QString installVariant(const QString& ggmlPath, const QString& repositoryFolder, const QString& stagingFolder,
                       const QString& variant)
{
    const fs::path staging = pathOf(stagingFolder);
    const fs::path converted = staging / unique(variant).toStdString();
    const fs::path destination = pathOf(repositoryFolder) / variant.toStdString();
    try {
        fs::create_directories(staging);
        // This empties the whole staging folder, so two installations must not share one at the
        // same time: the second would delete the first's conversion.
        clearFolder(staging);
        engine::convertGgmlToVariant(ggmlPath.toStdString(), converted.string());
        // A folder cannot be renamed over one that has content, so the old variant is first moved
        // into staging, where the clean-up after the installation deletes it.
        if (fs::exists(destination))
            fs::rename(destination, staging / unique(variant).toStdString());
        fs::rename(converted, destination);
    } catch (const engine::Error& e) {
        // An input or output failure is not the model's fault and keeps the ggml file; the
        // engine's other errors count as a damaged download and delete it.
        if (e.kind() == engine::ErrorKind::io)
            throw SpeechError(SpeechErrorKind::storage,
                              tr("The model cannot be saved: %1").arg(QString::fromUtf8(e.what())));
        throw damaged(ggmlPath, QString::fromUtf8(e.what()));
    } catch (const fs::filesystem_error& e) {
        throw SpeechError(SpeechErrorKind::storage,
                          tr("The model cannot be saved in %1: %2")
                              .arg(repositoryFolder, QString::fromLocal8Bit(e.code().message().c_str())));
    }
    // The variant is in place by now, so a failure to clean up is ignored and does not fail the
    // installation.
    clearFolder(staging);
    QFile::remove(ggmlPath);
    return QString::fromStdString(destination.string());
}

} // namespace voxlet
