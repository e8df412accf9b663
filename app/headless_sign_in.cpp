// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/headless_sign_in.h"

#include "inbox/inbox.h"
#include "platform/tasks/spawn.h"

#include <QPointer>

namespace voxlet {

// Starts the sign-in on a cloud change that leaves the account missing, and again after a delay
// when an attempt fails.
HeadlessSignIn::HeadlessSignIn(Inbox& inbox, Clock& clock, std::function<void()> startSignIn, QObject* parent)
    : QObject(parent)
    , m_inbox(inbox)
    , m_clock(clock)
    , m_startSignIn(std::move(startSignIn))
{
    connect(&m_inbox, &Inbox::cloudChanged, this, [this] {
        if (accountMissing())
            m_startSignIn();
    });
}

void HeadlessSignIn::signInFinished(bool signedIn)
{
    if (signedIn)
        return;
    // The pointer and clock are coroutine parameters, not captures, since the lambda object is
    // gone before the sleep ends. QPointer turns null if this object is destroyed meanwhile.
    spawn([](QPointer<HeadlessSignIn> self, Clock& clock) -> QCoro::Task<> {
        co_await clock.sleep(retryDelay);
        if (self && self->accountMissing())
            self->m_startSignIn();
    }(this, m_clock));
}

bool HeadlessSignIn::accountMissing() const
{
    return m_inbox.cloud().kind() == CloudState::Kind::noAccount;
}

} // namespace voxlet
