// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/quit_signals.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace voxlet {

namespace {

int signalPipe[2] = {-1, -1};

// Ctrl+C, a polite kill, and the hang-up that follows the terminate at logout or when the
// terminal closes: each must still mark this computer offline.
constexpr int quitSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe work here: one byte down the pipe, read by the event loop.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
}

} // namespace

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    m_notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::onReadable);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int quitSignal : quitSignals) {
        struct sigaction previous = {};
        sigaction(quitSignal, nullptr, &previous);
        // A hang-up the starter ignores on purpose (nohup) stays ignored.
        if (quitSignal != SIGHUP || previous.sa_handler != SIG_IGN)
            sigaction(quitSignal, &action, nullptr);
    }
    // A status-line reader that went away makes a write fail, which is dropped, not the
    // program; for as long as the process lives, as Qt's own child processes want too.
    std::signal(SIGPIPE, SIG_IGN);
}

QuitSignals::~QuitSignals()
{
    // This goes only when the program ends, and a quit is under way: a later quit signal (the
    // hang-up that comes right after a logout's terminate) must not cut the ending short.
    for (const int quitSignal : quitSignals)
        std::signal(quitSignal, SIG_IGN);
    for (int& fd : signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void QuitSignals::onReadable()
{
    char byte = 0;
    [[maybe_unused]] const auto read = ::read(signalPipe[1], &byte, 1);
    emit quitRequested();
}

} // namespace voxlet
