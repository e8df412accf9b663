// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace voxlet {

// The name of a recording's audio copy: its date in `zone` as "yyyy-MM-dd_HH-mm-ss", "-",
// the first 8 characters of the record name, ".m4a". Record names come from outside, so
// characters that would leave the folder or make an invalid name become "_".
QString audioFileName(const QDateTime& date, const QString& id, const QTimeZone& zone);

} // namespace voxlet
