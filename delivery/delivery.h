// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/clock/clock.h"
#include "platform/keys/keymap.h"

#include <QString>
#include <QUrl>

namespace voxlet {

class KeyEvents;
class Pasteboard;
class Settings;
class Sound;
class Telemetry;
class UrlOpener;

// What delivery needs from the rest of the program; all outlive it.
struct DeliveryServices
{
    Settings& settings;
    Telemetry& telemetry;
    Pasteboard& pasteboard;
    KeyEvents& keyEvents;
    Sound& sound;
    UrlOpener& urlOpener;
};

// How one delivery ended: Control-V posted, or the text left on the clipboard.
enum class PasteOutcome
{
    pasted,
    copied
};

// Puts delivered texts where the user wants them: on the clipboard, then, when the user
// allows it and this desktop lets the program post key events, pasted at the cursor.
// Main thread only.
class Delivery
{
public:
    // Between writing the clipboard and pasting, so the target sees the new content.
    static constexpr Milliseconds autoPasteDelay {80};
    // A delivery this old or older is only copied: the user has moved on.
    static constexpr Seconds autoPasteMaxAge {180.0};

    // `accessibilityHelp` is the page that says how to allow auto-paste here; an empty URL
    // when there is none, so nothing is opened.
    Delivery(DeliveryServices services, QUrl accessibilityHelp);

    void copyToPasteboard(const QString& text);
    // Completes once the copy has ended and `autoPasteDelay` has passed, so a paste then inserts
    // the new text; false when the copy failed and a paste would insert the old content.
    QCoro::Task<bool> readyToPaste(Clock& clock);

    bool isAutoPasteEnabled() const;
    // The menu's toggle: logs the change, stores it, and asks for trust when switched on
    // without it.
    void setAutoPasteEnabled(bool on);
    // Whether synthetic key events reach other applications; asked afresh every time.
    bool isAccessibilityTrusted() const;
    void requestAccessibility();

    // Posts Control-V when the setting is on and the desktop trusts us; true when it did.
    bool autoPaste();
    // The key that types "v" in the current keyboard layout, read afresh each time.
    KeyCode pasteKeyCode() const;

    // The confirmation played once per delivery, pasted or copied.
    void playGlassSound();

private:
    DeliveryServices m_services;
    QUrl m_accessibilityHelp;
};

} // namespace voxlet
