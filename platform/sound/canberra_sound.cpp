// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sound/canberra_sound.h"

#include <alsa/asoundlib.h>
#include <canberra.h>

namespace voxlet {

namespace {

// libcanberra's ALSA driver leaves ALSA's own error lines on stderr: on a machine without a sound
// device, several with every confirmation. A sound that cannot play is dropped quietly, and so
// are they.
void dropAlsaError(const char*, int, const char*, int, const char*, ...) { }

// WORKAROUND: destroying a context unloads libcanberra's ALSA driver while a player thread of
// that driver may still be running its last instructions, which crashes now and then. So the
// process has one context, made on first use and kept until it ends.
ca_context* processContext()
{
    static ca_context* const context = [] {
        snd_lib_error_set_handler(dropAlsaError);
        ca_context* made = nullptr;
        if (ca_context_create(&made) != CA_SUCCESS)
            return static_cast<ca_context*>(nullptr);
        ca_context_change_props(made, CA_PROP_APPLICATION_NAME, "Voxlet", CA_PROP_APPLICATION_ID, "app.voxlet",
                                nullptr);
        return made;
    }();
    return context;
}

} // namespace

CanberraSound::CanberraSound(QByteArray eventId)
    : m_eventId(std::move(eventId))
    , m_context(processContext())
{
    m_player.setMaxThreadCount(1);
}

CanberraSound::~CanberraSound()
{
    m_player.waitForDone();
}

void CanberraSound::playConfirmation()
{
    if (!m_context)
        return;
    // libcanberra locks the context itself around each call.
    m_player.start([this] {
        ca_context_play(m_context, 0, CA_PROP_EVENT_ID, m_eventId.constData(), CA_PROP_EVENT_DESCRIPTION,
                        "Text delivered", nullptr);
    });
}

} // namespace voxlet
