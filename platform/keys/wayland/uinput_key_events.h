// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/keys/key_events.h"

#include <QString>
#include <functional>

namespace voxlet {

// Key events on a Wayland desktop through a virtual keyboard on /dev/uinput, the one way
// that reaches every compositor's focused window. Whoever may write the device may post.
class UinputKeyEvents final : public KeyEvents
{
public:
    using KeymapReader = std::function<std::optional<Keymap>()>;

    explicit UinputKeyEvents(QString devicePath = QStringLiteral("/dev/uinput"), KeymapReader readKeymap = {});
    ~UinputKeyEvents() override;
    UinputKeyEvents(const UinputKeyEvents&) = delete;
    UinputKeyEvents& operator=(const UinputKeyEvents&) = delete;

    bool canPostHere() const override;
    // Write access to the device is the administrator's to give; the help page says how.
    void requestTrust() override { }
    std::unique_ptr<KeyEventSource> createEventSource() override;
    std::optional<Keymap> currentKeymap() const override;

private:
    void createDevice();

    QString m_devicePath;
    KeymapReader m_readKeymap;
    int m_device = -1;
};

} // namespace voxlet
