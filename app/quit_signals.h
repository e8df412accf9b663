// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

namespace voxlet {

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal on the main thread, so Ctrl+C, a kill and
// a logout quit through the same steps as the menu's Quit; a hang-up the starter ignores (nohup)
// stays ignored, and SIGPIPE is ignored from then on. Made once per process, for its whole
// life.
class QuitSignals : public QObject
{
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

signals:
    void quitRequested();

private:
    void onReadable();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace voxlet
