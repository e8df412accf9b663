// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/clock/clock.h"

#include <QObject>
#include <functional>

namespace voxlet {

class Inbox;

// Without a tray there is no sign-in action to press: a missing account starts the sign-in,
// and one that fails (no network yet, the browser never came back) starts again a little later
// while the account is still missing, since nothing else would.
class HeadlessSignIn : public QObject
{
    Q_OBJECT
public:
    static constexpr Milliseconds retryDelay {30000};

    HeadlessSignIn(Inbox& inbox, Clock& clock, std::function<void()> startSignIn, QObject* parent = nullptr);

    // How the sign-in that was started ended.
    void signInFinished(bool signedIn);

private:
    bool accountMissing() const;

    Inbox& m_inbox;
    Clock& m_clock;
    std::function<void()> m_startSignIn;
};

} // namespace voxlet
