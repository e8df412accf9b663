// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keys/wayland/uinput_key_event_source.h"
#include "platform/keys/wayland/uinput_key_events.h"

#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

using namespace voxlet;

namespace {

// Compares the input events a UinputKeyEventSource writes with the expected sequence, and checks
// that UinputKeyEvents judges by whether its device can be written. A pipe takes the device's
// place: eventsWritten() gives the source the write end and turns what arrives into Event values,
// which leave out input_event's timestamp so that they compare equal.
struct Event
{
    unsigned short type;
    unsigned short code;
    int value;

    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& event)
{
    return out << '{' << event.type << ", " << event.code << ", " << event.value << '}';
}

// What a source wrote to the device, read back through a pipe.
template <typename Post> std::vector<Event> eventsWritten(Post post)
{
    int pipeFds[2];
    EXPECT_EQ(pipe2(pipeFds, O_NONBLOCK), 0);
    // Nothing is read until post() returns, so its events have to fit in the pipe's buffer.
    post(pipeFds[1]);
    // With the write end closed, the loop below meets the end of the data instead of an empty
    // pipe.
    close(pipeFds[1]);
    std::vector<Event> events;
    input_event event {};
    while (read(pipeFds[0], &event, sizeof event) == sizeof event)
        events.push_back({event.type, event.code, event.value});
    close(pipeFds[0]);
    return events;
}

Event key(unsigned short code, int value)
{
    return {EV_KEY, code, value};
}
// Ends a group of events. One is expected after every key change, so that Control and the key
// arrive as separate steps.
const Event report {EV_SYN, SYN_REPORT, 0};

} // namespace

TEST(UinputKeyEventSource, HoldsControlAroundTheKeyInEvdevCodes)
{
    // Key code 60 is evdev KEY_V + 5, the "v" of a Dvorak layout (KEY_DOT).
    const std::vector<Event> chord {key(KEY_LEFTCTRL, 1), report, key(KEY_DOT, 1),      report,
                                    key(KEY_DOT, 0),      report, key(KEY_LEFTCTRL, 0), report};
    // Posted codes are 8 above evdev's: 60 - 8 = 52 is KEY_DOT, and 55 - 8 = 47 is KEY_V.
    EXPECT_EQ(eventsWritten([](int device) {
                  UinputKeyEventSource source(device);
                  source.postKey(60, KeyAction::down);
                  source.postKey(60, KeyAction::up);
              }),
              chord);

    const std::vector<Event> released {key(KEY_LEFTCTRL, 1), report, key(KEY_V, 1), report,
                                       key(KEY_LEFTCTRL, 0), report};
    // The temporary source is destroyed right after the key goes down, and that releases Control.
    // No release of KEY_V is expected, as none was posted.
    EXPECT_EQ(eventsWritten([](int device) { UinputKeyEventSource(device).postKey(55, KeyAction::down); }), released)
        << "Control is not left pressed when the source goes away";
}

TEST(UinputKeyEvents, TrustedWhenTheDeviceIsWritable)
{
    QTemporaryDir dir;
    QFile(dir.filePath("uinput")).open(QIODevice::WriteOnly);
    const auto noKeymap = [] { return std::optional<Keymap>(); };

    EXPECT_TRUE(UinputKeyEvents(dir.filePath("uinput"), noKeymap).canPostHere());
    EXPECT_FALSE(UinputKeyEvents(dir.filePath("missing"), noKeymap).canPostHere());
}
