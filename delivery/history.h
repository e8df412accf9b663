// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/error.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

namespace voxlet {

struct HistoryEntry
{
    QString id; // the recording's record name
    QDateTime date; // when the recording was made
    QString text; // the delivered text
    QString audioFile; // file name of the audio copy inside the history folder

    bool operator==(const HistoryEntry&) const = default;
};

class HistoryError : public Error
{
public:
    enum class Kind
    {
        audioCopyFailed = 1,
        saveFailed,
        setAsideFailed
    };

    HistoryError(Kind kind, QString description)
        : Error(QStringLiteral("voxlet.history"), int(kind), std::move(description))
        , m_kind(kind)
    {
    }

    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// Every text delivered on this computer, newest first, kept in "history.json" in the history
// folder beside a copy of each recording's audio. Entries and audio copies are never removed.
class History
{
public:
    History() = default;
    // Audio copies are named in `zone`, the user's own by default.
    explicit History(QString folder, QTimeZone zone = QTimeZone::systemTimeZone())
        : m_folder(std::move(folder))
        , m_zone(std::move(zone))
    {
    }

    // The history kept in `folder`; empty when the file is missing or cannot be decoded. An
    // undecodable file is set aside before the next save, so its entries are not lost.
    static History load(const QString& folder, QTimeZone zone = QTimeZone::systemTimeZone());

    QList<HistoryEntry> entries;

    const QString& folder() const { return m_folder; }
    QString historyFile() const;
    bool entryExists(const QString& id) const;
    // The entry for `id`, or null; valid until the entries change.
    const HistoryEntry* findEntry(const QString& id) const;

    // Copies the audio into the folder unless a file of that name is there already, puts
    // the entry first and saves. Throws HistoryError: when the copy fails nothing changes;
    // when the save fails the entry stays in memory.
    void addEntry(const QString& id, const QDateTime& date, const QString& text, const QString& audioSourcePath);
    // Replaces the file with all entries at once. Throws HistoryError.
    void save();

private:
    void setAsideUnreadableFile();

    QString m_folder;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    bool m_unreadableFileToSetAside = false;
};

} // namespace voxlet
