// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/history.h"

#include "delivery/audio_file_name.h"
#include "delivery/history_file.h"
#include "platform/files/private_files.h"
#include "platform/files/whole_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace voxlet {

namespace {

// Keeps the delivered texts in memory and writes them as one JSON file beside the audio copies.
// Loading a file that cannot be read only raises a flag, and the next save moves that file away
// before it writes, so the order inside the save protects the old content. Adding an entry copies
// the audio first, then changes the list and saves all of it.
const QString historyFileName = QStringLiteral("history.json");

// The first free name beside the history file for a copy that could not be read.
std::optional<QString> setAsideName(const QString& historyFile)
{
    const QString base = historyFile + QStringLiteral(".unreadable");
    if (!QFileInfo::exists(base))
        return base;
    // Tries "history.json.unreadable", then "-2" up to "-999", so copies set aside earlier keep
    // their names; with all taken the save fails.
    for (int number = 2; number < 1000; ++number) {
        const QString candidate = base + QChar(u'-') + QString::number(number);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace

History History::load(const QString& folder, QTimeZone zone)
{
    History history(folder, std::move(zone));
    QFile file(history.historyFile());
    if (!file.exists())
        return history;
    // A file that exists but will not open is treated like one that will not decode: the history
    // starts empty and the file is kept for setting aside.
    const auto entries = file.open(QIODevice::ReadOnly) ? decodeHistory(file.readAll()) : std::nullopt;
    if (entries)
        history.entries = *entries;
    else
        history.m_unreadableFileToSetAside = true;
    return history;
}

QString History::historyFile() const
{
    return QDir(m_folder).filePath(historyFileName);
}

bool History::entryExists(const QString& id) const
{
    return findEntry(id) != nullptr;
}

const HistoryEntry* History::findEntry(const QString& id) const
{
    // The search runs from the front, so if an id occurs twice the entry added last is found.
    const auto found
        = std::find_if(entries.begin(), entries.end(), [&](const HistoryEntry& entry) { return entry.id == id; });
    return found == entries.end() ? nullptr : &*found;
}

void History::addEntry(const QString& id, const QDateTime& date, const QString& text, const QString& audioSourcePath)
{
    const QString name = audioFileName(date, id, m_zone);
    const QString destination = QDir(m_folder).filePath(name);
    // QFile::copy refuses to overwrite, so a copy already there is reused rather than reported as
    // a failure.
    if (!QFileInfo::exists(destination)) {
        // The user may have removed the folder while the program runs.
        makePrivateFolder(m_folder);
        QFile source(audioSourcePath);
        if (!source.copy(destination)) {
            throw HistoryError(
                HistoryError::Kind::audioCopyFailed,
                QStringLiteral("Couldn't copy the recording into the history: %1").arg(source.errorString()));
        }
        makeFilePrivate(destination);
    }
    entries.prepend(HistoryEntry {id, date, text, name});
    save();
}

void History::save()
{
    if (m_unreadableFileToSetAside) {
        // The flag is cleared only after the move succeeded. If it throws, the flag stays set and
        // the next save tries again instead of replacing the unreadable file.
        setAsideUnreadableFile();
        m_unreadableFileToSetAside = false;
    }
    if (const auto failure = replaceFileWhole(historyFile(), encodeHistory(entries)))
        throw HistoryError(HistoryError::Kind::saveFailed,
                           QStringLiteral("Couldn't save the history: %1").arg(*failure));
    makeFilePrivate(historyFile());
}

void History::setAsideUnreadableFile()
{
    const QString file = historyFile();
    // The file may have disappeared since loading; then there is nothing to preserve.
    if (!QFileInfo::exists(file))
        return;
    const auto name = setAsideName(file);
    if (!name || !QFile::rename(file, *name)) {
        throw HistoryError(HistoryError::Kind::setAsideFailed,
                           QStringLiteral("Couldn't set the unreadable history file aside"));
    }
}

} // namespace voxlet
