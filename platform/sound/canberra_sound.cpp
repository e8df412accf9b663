// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/canberra_sound.h"

#include <canberra.h>

namespace voxlet {

CanberraSound::CanberraSound(QByteArray eventId)
    : m_eventId(std::move(eventId))
{
    m_player.setMaxThreadCount(1);
    if (ca_context_create(&m_context) != CA_SUCCESS) {
        m_context = nullptr;
        return;
    }
    ca_context_change_props(m_context, CA_PROP_APPLICATION_NAME, "Voxlet", CA_PROP_APPLICATION_ID, "app.voxlet",
                            nullptr);
}

CanberraSound::~CanberraSound()
{
    m_player.waitForDone();
    // WORKAROUND: destroying the context unloads libcanberra's ALSA driver while a player
    // thread of that driver may still be running its last instructions, which crashes now and
    // then. The one context lives until the process ends, so it is left to the system.
}

void CanberraSound::playConfirmation()
{
    if (!m_context)
        return;
    // After construction only the one player thread touches the context.
    m_player.start([this] {
        ca_context_play(m_context, 0, CA_PROP_EVENT_ID, m_eventId.constData(), CA_PROP_EVENT_DESCRIPTION,
                        "Text delivered", nullptr);
    });
}

} // namespace voxlet
