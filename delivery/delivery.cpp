// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/delivery.h"

#include "core/settings.h"
#include "core/telemetry.h"
#include "delivery/paste_key.h"
#include "platform/desktop/url_opener.h"
#include "platform/keys/key_events.h"
#include "platform/pasteboard/pasteboard.h"
#include "platform/sound/sound.h"

namespace voxlet {

// Carries a text to the clipboard and, where allowed, on to a synthetic paste. A caller copies
// first, awaits the readiness check and then pastes; the paste step itself looks at neither the
// clipboard nor the delay. The setting and the trust are asked from their services on each call,
// so a change takes effect at the next paste.
Delivery::Delivery(DeliveryServices services, QUrl accessibilityHelp)
    : m_services(services)
    , m_accessibilityHelp(std::move(accessibilityHelp))
{
}

void Delivery::copyToPasteboard(const QString& text)
{
    m_services.pasteboard.clear();
    m_services.pasteboard.setPlainText(text);
}

QCoro::Task<bool> Delivery::readyToPaste(Clock& clock)
{
    const bool copied = co_await m_services.pasteboard.written();
    // The delay runs after a failed copy too, so the answer comes no sooner than 80 ms after the
    // write ended.
    co_await clock.sleep(autoPasteDelay);
    co_return copied;
}

bool Delivery::isAutoPasteEnabled() const
{
    return m_services.settings.autoPasteEnabled();
}

void Delivery::setAutoPasteEnabled(bool on)
{
    m_services.telemetry.logEvent(QStringLiteral("autopaste_toggled"), {{QStringLiteral("on"), qint64(on ? 1 : 0)}});
    // Stored whether or not trust is there: without it the setting stays on and autoPaste returns
    // false until trust is granted.
    m_services.settings.setAutoPasteEnabled(on);
    if (on && !isAccessibilityTrusted())
        requestAccessibility();
}

bool Delivery::isAccessibilityTrusted() const
{
    return m_services.keyEvents.canPostHere();
}

void Delivery::requestAccessibility()
{
    m_services.keyEvents.requestTrust();
    if (m_accessibilityHelp.isValid())
        m_services.urlOpener.openUrl(m_accessibilityHelp);
}

bool Delivery::autoPaste()
{
    if (!isAutoPasteEnabled())
        return false;
    if (!isAccessibilityTrusted())
        return false;
    const auto source = m_services.keyEvents.createEventSource();
    const PasteKey key = findPasteKey(m_services.keyEvents.currentKeymap());
    // A source the system will not make counts as sent, as an event it drops would: neither
    // can be seen from here, and the text is on the clipboard either way.
    if (!source)
        return true;
    // Selected before the key goes down and restored after it comes up, so both events fall under
    // the layout that types "v".
    if (key.layout)
        source->selectLayout(*key.layout);
    source->postKey(key.code, KeyAction::down);
    source->postKey(key.code, KeyAction::up);
    if (key.layout)
        source->restoreLayout();
    return true;
}

KeyCode Delivery::pasteKeyCode() const
{
    return findPasteKey(m_services.keyEvents.currentKeymap()).code;
}

void Delivery::playGlassSound()
{
    m_services.sound.playConfirmation();
}

} // namespace voxlet
