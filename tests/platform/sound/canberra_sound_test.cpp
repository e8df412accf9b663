// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sound/canberra_sound.h"
#include "tests/support/virtual_clock.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace voxlet;

// ALSA reads the user's configuration once per process, at the first sound; this test points
// it at a default device that writes a WAV file instead of a sound card.
TEST(CanberraSound, PlaysTheThemeSoundOnTheDefaultDevice)
{
    QTemporaryDir home;
    const QString output = home.filePath("played.wav");
    QFile configuration(home.filePath(".asoundrc"));
    ASSERT_TRUE(configuration.open(QIODevice::WriteOnly));
    configuration.write(QStringLiteral(R"(pcm.!default { type file; slave.pcm "null"; file "%1"; format "wav" })")
                            .arg(output)
                            .toUtf8());
    configuration.close();
    qputenv("HOME", home.path().toLocal8Bit());

    CanberraSound sound;
    sound.playConfirmation();

    // A WAV header alone is 44 bytes; wait for samples.
    EXPECT_TRUE(test::VirtualClock::settleUntil([&] { return QFileInfo(output).size() > 1000; }));
}
