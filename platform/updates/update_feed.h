// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace voxlet {

// One release as an update feed lists it. The notes are plain text.
struct Release
{
    QString version;
    QDateTime date;
    QString notes;
    QUrl link; // empty unless https (or http to a loopback host)

    bool operator==(const Release&) const = default;
};

// The releases of a JSON feed ({"releases": [{"version", "date", "notes", "url"}]}, or the
// array alone) or of an Atom feed (one <entry> per release: the version in its title, then
// <updated>, <content> or <summary>, and <link href>). Entries without a version are left out;
// nothing when the body is neither.
std::optional<QList<Release>> parseUpdateFeed(const QByteArray& body);

// Compares dotted versions by their numbers ("1.10" after "1.9", "1.2" equal to "1.2.0"); a
// leading "v" is ignored, and a pre-release ("1.2-beta") comes before its release.
int compareVersions(const QString& a, const QString& b);

// The release with the highest version, if any.
std::optional<Release> newestRelease(const QList<Release>& releases);

} // namespace voxlet
