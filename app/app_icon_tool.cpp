// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the application icon as a PNG of the given size, for installation.
#include "app/application_icon.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: voxlet-app-icon SIZE OUTPUT.png\n", stderr);
        return 2;
    }
    const int size = QString::fromLocal8Bit(argv[1]).toInt();
    const QString output = QString::fromLocal8Bit(argv[2]);
    if (size <= 0 || !QDir().mkpath(QFileInfo(output).absolutePath())
        || !voxlet::applicationIconImage(size).save(output, "PNG")) {
        std::fprintf(stderr, "voxlet-app-icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
