// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/paste_key.h"
#include "platform/keys/wayland/wayland_keymap.h"
#include "tests/platform/keys/fake_compositor.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

using namespace voxlet;

namespace {

// A keymap as a compositor would send it, compiled from layout names.
QByteArray keymapText(const char* layout, const char* variant)
{
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names {"evdev", "pc105", layout, variant, nullptr};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    // If the layout does not compile, text is null and the result is empty, which the caller
    // checks for. Otherwise the bytes are copied here, before the string, which belongs to the
    // caller, is freed.
    const QByteArray result(text);
    free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return result;
}

class WaylandKeymapTest : public ::testing::Test
{
protected:
    WaylandKeymapTest()
        : m_previousRuntimeDir(qgetenv("XDG_RUNTIME_DIR"))
    {
        // Both the compositor's socket and the client's lookup use this directory, so it is set
        // before a test body runs. The old value was already saved by the initialiser.
        qputenv("XDG_RUNTIME_DIR", m_runtimeDir.path().toLocal8Bit());
    }
    ~WaylandKeymapTest() override { qputenv("XDG_RUNTIME_DIR", m_previousRuntimeDir); }

private:
    QTemporaryDir m_runtimeDir;
    QByteArray m_previousRuntimeDir;
};

} // namespace

TEST_F(WaylandKeymapTest, ReadsTheKeymapTheCompositorHandsOut)
{
    const struct
    {
        const char* name;
        const char* layout;
        const char* variant;
        // The key code is evdev's plus 8: 55 is KEY_V (47 + 8), and 60 is KEY_DOT (52 + 8), where
        // Dvorak has its v. The second value is the index of the layout to use when the first has
        // no v, so "ru,us" gives 1.
        PasteKey expected;
    } cases[] = {
        {"US", "us", "", {55, std::nullopt}},
        {"US Dvorak", "us", "dvorak", {60, std::nullopt}},
        {"Russian first, US second", "ru,us", "", {55, 1}},
    };
    for (const auto& row : cases) {
        const QByteArray keymap = keymapText(row.layout, row.variant);
        ASSERT_FALSE(keymap.isEmpty()) << row.name;
        // Lives for one row, so each keymap is read from a server of its own.
        const test::FakeCompositor compositor(keymap);

        const auto read = readWaylandKeymap(compositor.socketName());
        ASSERT_TRUE(read) << row.name;
        EXPECT_EQ(findPasteKey(read), row.expected) << row.name;
    }
}

TEST_F(WaylandKeymapTest, NothingWithoutACompositor)
{
    // The runtime directory is new and empty, so there is no socket to connect to.
    EXPECT_FALSE(readWaylandKeymap("no-such-display"));
}
