// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/headless_status.h"
#include "tests/support/inbox_fixture.h"

using namespace voxlet;
using namespace voxlet::test;

namespace {

// Feeds model and status changes to the inbox and collects the lines HeadlessStatus passes to its
// callback.
class HeadlessStatusTest : public InboxFixture
{
};

} // namespace

// Only a repeat of the line before is dropped: 10.1% reads as 10% again, but Starting… returns
// after the download and is written a second time.
TEST_F(HeadlessStatusTest, HeadlessOutputWritesEachNewLineOnce)
{
    auto& box = start();
    QStringList lines;
    HeadlessStatus output(box, [&](const QString& line) { lines.append(line); });
    box.setModel(TranscriberState::downloading(0.10));
    box.setModel(TranscriberState::downloading(0.101)); // the same line
    box.setModel(TranscriberState::loading());
    box.setStatus("Ready");
    EXPECT_EQ(lines, (QStringList {"Starting…", "Downloading speech model… 10%", "Starting…", "Ready"}));
}
