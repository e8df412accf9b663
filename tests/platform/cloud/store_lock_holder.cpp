// SPDX-License-Identifier: GPL-3.0-or-later
// store_lock_holder DATABASE: takes the write lock of an SQLite database as another program's long
// write would, prints "held" and keeps it until its input ends.
#include <cstdio>
#include <sqlite3.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: store_lock_holder DATABASE\n", stderr);
        return 2;
    }
    sqlite3* db = nullptr;
    // The program under test writes now and then; wait out its short writes rather than fail.
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK
        || sqlite3_busy_timeout(db, 10000) != SQLITE_OK
        || sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    while (std::getchar() != EOF) { }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}
