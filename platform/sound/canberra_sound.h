// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/sound/sound.h"

#include <QByteArray>
#include <QThreadPool>

struct ca_context;

namespace voxlet {

// A sound of the freedesktop sound theme through libcanberra. Without an audio device, or
// without the sound, playing does nothing: libcanberra reports both the same way, and a
// missing confirmation must not disturb a delivery. Finding, decoding and opening the device
// take tens of milliseconds, so they run on a thread of their own: the main thread is then
// serving the clipboard to the application that was just told to paste.
class CanberraSound final : public Sound
{
public:
    // "complete" is the theme's sound for a finished task, the nearest to a delivery.
    explicit CanberraSound(QByteArray eventId = QByteArrayLiteral("complete"));
    ~CanberraSound() override;
    CanberraSound(const CanberraSound&) = delete;
    CanberraSound& operator=(const CanberraSound&) = delete;

    void playConfirmation() override;

private:
    QByteArray m_eventId;
    ca_context* m_context;
    QThreadPool m_player;
};

} // namespace voxlet
