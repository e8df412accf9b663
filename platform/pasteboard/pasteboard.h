// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace voxlet {

// The desktop's clipboard, plain text only. Writes never fail for the caller: a clipboard
// that cannot be written is left as it was.
class Pasteboard
{
public:
    virtual ~Pasteboard() = default;

    virtual void clear() = 0;
    // The text becomes the clipboard's only content.
    virtual void setPlainText(const QString& text) = 0;
    // Completes once the writes asked so far have ended: true when the last of them reached the
    // desktop's clipboard. A paste before then, or after a failed write, inserts what was there.
    virtual QCoro::Task<bool> written() = 0;
};

} // namespace voxlet
