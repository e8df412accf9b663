// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/files/whole_file.h"

#include <QSaveFile>

namespace voxlet {

// QSaveFile alone is not enough: a buffered write that fails only when it is flushed, or a write
// cut short by a full disk, is still renamed over the old file and reported as committed. Unbuffered,
// each write answers for itself; writing on after a short write makes the system say why.
std::optional<QString> replaceFileWhole(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 step = file.write(bytes.constData() + written, bytes.size() - written);
        if (step <= 0) {
            const QString why = file.errorString();
            file.cancelWriting();
            return why;
        }
        written += step;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace voxlet
