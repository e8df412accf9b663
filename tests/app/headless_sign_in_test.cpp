// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/headless_sign_in.h"
#include "tests/support/inbox_fixture.h"

using namespace voxlet;
using namespace voxlet::cloud;
using namespace voxlet::test;
using namespace std::chrono_literals;

namespace {

class HeadlessSignInTest : public InboxFixture
{
};

} // namespace

// No network at the start, or a browser that never came back, must not leave a headless
// Voxlet signed out until it is started again.
TEST_F(HeadlessSignInTest, AFailedSignInStartsAgainOnlyWhileTheAccountIsMissing)
{
    for (int i = 0; i < 100; ++i)
        cloud.accountStatusReplies.push_back(cloud.answer(AccountStatus::noAccount));
    auto& box = start();
    int started = 0;
    HeadlessSignIn signIn(box, clock, [&] { ++started; });
    clock.settle();
    ASSERT_EQ(box.cloud(), CloudState::noAccount());
    EXPECT_EQ(started, 1);

    signIn.signInFinished(false);
    clock.advance(HeadlessSignIn::retryDelay - 1ms);
    EXPECT_EQ(started, 1);
    clock.advance(1ms);
    EXPECT_EQ(started, 2);

    signIn.signInFinished(true);
    clock.advance(HeadlessSignIn::retryDelay);
    EXPECT_EQ(started, 2) << "a sign-in that succeeded";

    signIn.signInFinished(false);
    cloud.accountStatusReplies.clear();
    clock.advance(HeadlessSignIn::retryDelay);
    ASSERT_EQ(box.cloud(), CloudState::ready());
    EXPECT_EQ(started, 2) << "an account that came meanwhile";
}
