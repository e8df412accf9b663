// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keys/wayland/wayland_keymap.h"

#include "platform/keys/xkb_description.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace voxlet {

namespace {

// Fetches the compositor's keymap over a short-lived connection of its own. The listeners form a
// chain that shares one Session: the registry binds a seat, the seat yields a keyboard, and the
// keyboard delivers the keymap, which is compiled with xkbcommon. readWaylandKeymap drives the
// chain with roundtrips, releases the Wayland objects and then describes the result.
struct Session
{
    // Plain pointers that Session does not free: readWaylandKeymap must release both before it
    // disconnects.
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;
    XkbPointer<xkb_context> context {xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
    XkbPointer<xkb_keymap> keymap;
};

void receiveKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size)
{
    auto* session = static_cast<Session*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && session->context && size > 0) {
        // Read-only private mapping: the compositor may share one file with every client.
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            const auto* chars = static_cast<const char*>(text);
            // The text normally ends in a zero byte inside the mapping. strnlen stops there, or at
            // size if there is none, so nothing past the mapping is read. A failed compile leaves
            // keymap null.
            session->keymap.reset(xkb_keymap_new_from_buffer(session->context.get(), chars, strnlen(chars, size),
                                                             XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
            munmap(text, size);
        }
    }
    // The descriptor belongs to the receiver whatever the format, so it is closed on every path.
    close(fd);
}

const wl_keyboard_listener keyboardListener {
    receiveKeymap,
    [](void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {},
    [](void*, wl_keyboard*, uint32_t, wl_surface*) {},
    [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {},
    [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {},
    [](void*, wl_keyboard*, int32_t, int32_t) {},
};

const wl_seat_listener seatListener {
    [](void* data, wl_seat* seat, uint32_t capabilities) {
        auto* session = static_cast<Session*>(data);
        // Capabilities may be announced again; the check on keyboard keeps a second one from
        // replacing, and leaking, the first.
        if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !session->keyboard) {
            session->keyboard = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(session->keyboard, &keyboardListener, session);
        }
    },
    [](void*, wl_seat*, const char*) {},
};

const wl_registry_listener registryListener {
    [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
        auto* session = static_cast<Session*>(data);
        // The first seat announced is the one used; later ones are passed over.
        if (session->seat || std::strcmp(interface, wl_seat_interface.name) != 0)
            return;
        // Version 5 is the most these listeners are written for, and binding above the offered
        // version is a protocol error. An offer of 9 binds 5; an offer of 3 binds 3.
        session->seat
            = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
        wl_seat_add_listener(session->seat, &seatListener, session);
    },
    [](void*, wl_registry*, uint32_t) {},
};

} // namespace

std::optional<Keymap> readWaylandKeymap(const QByteArray& displayName)
{
    wl_display* display = wl_display_connect(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display)
        return std::nullopt;
    // The listeners keep a pointer to this local, so events may be dispatched only while this
    // function runs.
    Session session;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &session);
    // The globals, then the seat's capabilities, then the keyboard's keymap.
    for (int round = 0; round < 3 && !session.keymap; ++round) {
        if (wl_display_roundtrip(display) < 0)
            break;
    }
    // The release requests came later than the objects themselves: version 3 for the keyboard, 5
    // for the seat. On a version 4 seat the keyboard is released, while the seat is only destroyed
    // on the client's side.
    if (session.keyboard) {
        if (wl_keyboard_get_version(session.keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
            wl_keyboard_release(session.keyboard);
        else
            wl_keyboard_destroy(session.keyboard);
    }
    if (session.seat) {
        if (wl_seat_get_version(session.seat) >= WL_SEAT_RELEASE_SINCE_VERSION)
            wl_seat_release(session.seat);
        else
            wl_seat_destroy(session.seat);
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (!session.keymap)
        return std::nullopt;
    // The compiled keymap does not depend on the connection, so it can still be read after the
    // disconnect.
    return describeKeymap(session.keymap.get(), 0);
}

} // namespace voxlet
