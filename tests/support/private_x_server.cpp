// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/private_x_server.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace voxlet::test {

namespace {

// Xvfb writes the display number it chose to the -displayfd pipe once it accepts clients.
QString readDisplayNumber(int fd)
{
    QByteArray number;
    char c = 0;
    pollfd ready {fd, POLLIN, 0};
    // The ten-second limit applies to each byte, not the whole number. The bytes "9", "9", newline
    // give ":99"; end of file before any digit gives an empty string.
    while (poll(&ready, 1, 10000) == 1 && read(fd, &c, 1) == 1 && c != '\n')
        number.append(c);
    return number.isEmpty() ? QString() : QStringLiteral(":") + QString::fromLatin1(number);
}

} // namespace

PrivateXServer::PrivateXServer(const std::vector<std::string>& extraArguments)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return;
    std::vector<std::string> arguments {"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-nolisten", "tcp", "-screen",
                                        "0",    "640x480x24"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    // These pointers refer into `arguments`, so they are taken only after the last insertion,
    // which could move the strings.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    m_pid = fork();
    if (m_pid == 0) {
        // The death signal setting survives the exec below.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(pipeFds[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(argv[0], argv.data());
        // Reached only when exec fails; _exit skips the exit handlers inherited from the test
        // process.
        _exit(127);
    }
    // While the parent kept its write end open, a dying Xvfb would not produce end of file for the
    // reader.
    close(pipeFds[1]);
    if (m_pid > 0)
        m_display = readDisplayNumber(pipeFds[0]);
    close(pipeFds[0]);
}

PrivateXServer::~PrivateXServer()
{
    // Covers a failed pipe or fork too; kill() with -1 would signal every process it may reach.
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
}

} // namespace voxlet::test
