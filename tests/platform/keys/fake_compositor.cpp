// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/platform/keys/fake_compositor.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-server.h>

namespace voxlet::test {

namespace {

// Runs a small Wayland server whose handlers follow the protocol's order: bindSeat() announces a
// keyboard, the client asks for it, and getKeyboard() answers with the keymap at once. The
// FakeCompositor pointer given to the global becomes the seat's user data, which is how
// getKeyboard() reaches the keymap.
void destroyResource(wl_client*, wl_resource* resource)
{
    wl_resource_destroy(resource);
}

const struct wl_keyboard_interface keyboardImplementation
{
    destroyResource
};

void sendKeymap(wl_resource* keyboard, const QByteArray& keymap)
{
    const int fd = memfd_create("keymap", MFD_CLOEXEC);
    // The extra byte is the terminating NUL that QByteArray keeps after its data and that this
    // keymap format includes.
    const auto size = uint32_t(keymap.size() + 1);
    if (write(fd, keymap.constData(), size) == ssize_t(size))
        wl_keyboard_send_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
    // libwayland duplicates the descriptor when it queues the event, so this copy can go.
    close(fd);
}

void getKeyboard(wl_client* client, wl_resource* seat, uint32_t id)
{
    wl_resource* keyboard = wl_resource_create(client, &wl_keyboard_interface, wl_resource_get_version(seat), id);
    wl_resource_set_implementation(keyboard, &keyboardImplementation, nullptr, nullptr);
    sendKeymap(keyboard, static_cast<FakeCompositor*>(wl_resource_get_user_data(seat))->keymap());
}

const struct wl_seat_interface seatImplementation
{
    // The slots are get_pointer, get_keyboard, get_touch and release.
    [](wl_client*, wl_resource*, uint32_t) {}, getKeyboard, [](wl_client*, wl_resource*, uint32_t) {}, destroyResource,
};

void bindSeat(wl_client* client, void* compositor, uint32_t version, uint32_t id)
{
    wl_resource* seat = wl_resource_create(client, &wl_seat_interface, int(version), id);
    wl_resource_set_implementation(seat, &seatImplementation, compositor, nullptr);
    wl_seat_send_capabilities(seat, WL_SEAT_CAPABILITY_KEYBOARD);
}

} // namespace

FakeCompositor::FakeCompositor(QByteArray keymap)
    : m_keymap(std::move(keymap))
    , m_display(wl_display_create())
{
    m_socketName = wl_display_add_socket_auto(m_display);
    wl_global_create(m_display, &wl_seat_interface, 5, this, bindSeat);
    // Started last, so the socket and the seat exist before any client is served.
    m_thread = std::thread([this] { wl_display_run(m_display); });
}

FakeCompositor::~FakeCompositor()
{
    wl_display_terminate(m_display);
    // The loop must have returned before the display it runs on is destroyed.
    m_thread.join();
    wl_display_destroy(m_display);
}

} // namespace voxlet::test
