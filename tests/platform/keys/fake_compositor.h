// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <thread>

struct wl_display;

namespace voxlet::test {

// A Wayland server with one seat whose keyboard hands out a given keymap, running on a
// thread of its own so a client on the test's thread can make blocking round trips.
class FakeCompositor
{
public:
    explicit FakeCompositor(QByteArray keymap);
    ~FakeCompositor();
    FakeCompositor(const FakeCompositor&) = delete;
    FakeCompositor& operator=(const FakeCompositor&) = delete;

    // The socket name a client connects to, inside $XDG_RUNTIME_DIR.
    const QByteArray& socketName() const { return m_socketName; }
    const QByteArray& keymap() const { return m_keymap; }

private:
    QByteArray m_keymap;
    wl_display* m_display;
    QByteArray m_socketName;
    std::thread m_thread;
};

} // namespace voxlet::test
