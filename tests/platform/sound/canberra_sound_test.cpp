// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sound/canberra_sound.h"
#include "tests/support/test_files.h"
#include "tests/support/virtual_clock.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace voxlet;

namespace {

// ALSA reads the user's configuration once per process, at the first sound.
void configureDefaultDevice(const QTemporaryDir& home, const QString& device)
{
    test::writeFile(home.filePath(".asoundrc"), QStringLiteral("pcm.!default { %1 }").arg(device).toUtf8());
    qputenv("HOME", home.path().toLocal8Bit());
}

} // namespace

// A default device that writes a WAV file instead of a sound card.
TEST(CanberraSound, PlaysTheThemeSoundOnTheDefaultDevice)
{
    QTemporaryDir home;
    const QString output = home.filePath("played.wav");
    configureDefaultDevice(home, QStringLiteral(R"(type file; slave.pcm "null"; file "%1"; format "wav")").arg(output));

    CanberraSound sound;
    sound.playConfirmation();

    // A WAV header alone is 44 bytes; wait for samples.
    EXPECT_TRUE(test::VirtualClock::settleUntil([&] { return QFileInfo(output).size() > 1000; }));
}

// A default device that leads nowhere, in a process of its own: ALSA's configuration is read once
// per process.
TEST(CanberraSound, StaysQuietWithoutASoundDevice)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir home;
    EXPECT_EXIT(
        {
            configureDefaultDevice(home, QStringLiteral(R"(type plug; slave.pcm "nowhere")"));
            {
                CanberraSound sound;
                sound.playConfirmation();
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), testing::Not(testing::HasSubstr("ALSA lib")));
}
