// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "delivery/delivery.h"
#include "tests/support/fake_delivery.h"
#include "tests/support/inbox_fixture.h"
#include "tests/support/recording_login_item.h"

#include <QDir>
#include <QImage>
#include <QString>

namespace voxlet::test {

// An Inbox after its first check, with delivery on recording fakes and a recording login
// item: what the tray menu and the setup window are given.
class DesktopFixture : public InboxFixture
{
protected:
    void SetUp() override
    {
        start();
        clock.settle();
    }

    // Sets the Inbox's observable state as the check cycle and the model task would.
    void show(const CloudState& cloudState, const TranscriberState& model = TranscriberState::ready())
    {
        inbox->setCloud(cloudState);
        inbox->setModel(model);
    }

    RecordingPasteboard pasteboard;
    RecordingKeyEvents keyEvents;
    RecordingSound sound;
    RecordingUrlOpener urlOpener;
    RecordingLoginItem loginItem;
    Delivery delivery {{settings, telemetry, pasteboard, keyEvents, sound, urlOpener},
                       QUrl(QStringLiteral("file:///help/auto-paste.html"))};
};

// Keeps a picture of a test's widgets in the build folder, for people to look at.
inline void saveScreenshot(const QImage& image, const QString& name)
{
    const QDir folder(QStringLiteral(VOXLET_SCREENSHOT_DIR));
    folder.mkpath(QStringLiteral("."));
    image.save(folder.filePath(name + QStringLiteral(".png")));
}

} // namespace voxlet::test
