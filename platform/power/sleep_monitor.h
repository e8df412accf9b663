// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

namespace voxlet {

// Tells when the computer is about to sleep and when it woke up.
class SleepMonitor : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // What had to happen before sleeping is done, or has had its time: a monitor that holds the
    // system's sleep back lets it go.
    virtual void allowSleep() { }

signals:
    void willSleep();
    void didWake();
};

} // namespace voxlet
