// SPDX-License-Identifier: GPL-3.0-or-later
#include "inbox/status_line.h"
#include "tests/support/inbox_fixture.h"

using namespace voxlet;
using namespace voxlet::test;

namespace {

// Checks which message the status line shows when several could apply, by walking one inbox object
// through a table of cloud and model states. The "Pasted: hello" status set before the loop stays
// in place throughout, so it reappears only where nothing outranks it.
class StatusLineTest : public InboxFixture
{
};

} // namespace

TEST_F(StatusLineTest, AProblemHidesTheDownloadAndTheDownloadHidesTheStatus)
{
    const struct
    {
        const char* name;
        CloudState cloud;
        TranscriberState model;
        const char* expected;
    } cases[] = {
        {"status", CloudState::ready(), TranscriberState::ready(), "Pasted: hello"},
        {"downloading", CloudState::ready(), TranscriberState::downloading(0.427), "Downloading speech model… 42%"},
        {"almost done", CloudState::checking(), TranscriberState::downloading(0.999), "Downloading speech model… 99%"},
        {"problem while downloading", CloudState::unavailable("offline"), TranscriberState::downloading(0.5),
         "⚠︎ iCloud isn't reachable…"},
        {"failed model", CloudState::ready(), TranscriberState::failed("No internet connection"),
         "⚠︎ Speech model couldn't download…"},
    };
    auto& box = start();
    box.setStatus("Pasted: hello");
    // Each row sets both states, so nothing carries over from the row before. The percentage is
    // cut, not rounded: 0.427 gives 42% and 0.999 gives 99%.
    for (const auto& row : cases) {
        box.setCloud(row.cloud);
        box.setModel(row.model);
        EXPECT_EQ(statusLine(box), row.expected) << row.name;
    }
}
