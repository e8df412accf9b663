// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace voxlet {

struct HistoryEntry
{
    QString id; // the recording's record name
    QDateTime date; // when the recording was made
    QString text; // the delivered text
    QString audioFile; // file name of the audio copy inside the history folder

    bool operator==(const HistoryEntry&) const = default;
};

// Every text delivered on this computer, newest first, kept in "history.json" in the history
// folder beside a copy of each recording's audio.
class History
{
public:
    History() = default;
    explicit History(QString folder)
        : m_folder(std::move(folder))
    {
    }

    // The history kept in `folder`; empty when the file is missing or cannot be decoded.
    static History load(const QString& folder);

    QList<HistoryEntry> entries;

    const QString& folder() const { return m_folder; }
    bool entryExists(const QString& id) const;

private:
    QString m_folder;
};

} // namespace voxlet
