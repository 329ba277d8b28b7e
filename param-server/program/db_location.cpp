/*
 * db_location.cpp - database directory, move from the old location and
 * opening of the local store at start-up.
 *
 * The move never goes through a shell: the old file's bytes are copied into
 * "<target>.XXXXXX" (mkstemp, same directory so that rename stays on one file
 * system), synced, and renamed over the target. Any failure removes the
 * temporary file and leaves the old database untouched.
 */
#include "db_location.h"

#include <errno.h>
#include <fcntl.h>
#include <kestutil.h>
#include <libgen.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

namespace {

const char *const kFn = "init_local_store";

bool file_exists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0;
}

std::string directory_of(const char *path) {
    std::string copy(path);
    return std::string(dirname(&copy[0]));
}

/* Copies every byte of from into the open descriptor to; 0 or an errno. */
int copy_bytes(const char *from, int to) {
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    char buffer[64 * 1024];
    int err = 0;
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, buffer + done, (size_t)(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                err = errno;
                break;
            }
            done += w;
        }
        if (err != 0) break;
    }
    close(in);
    return err;
}

}  // namespace

extern "C" const char *db_old_database_path(void) {
    const char *path = getenv("KEST_OLD_DATABASE_PATH");
    return path != nullptr && *path != '\0' ? path : DB_OLD_DATABASE_PATH;
}

extern "C" int db_prepare_directory(const char *database_path) {
    std::string dir = directory_of(database_path);
    log_message(LOG_INFO, "%s: Creating directory at '%s'", kFn, dir.c_str());
    if (mkdir(dir.c_str(), 0775) != 0 && errno != EEXIST) {
        log_message(LOG_ERR,
                    "%s: Could not create database directory at '%s'... DB creation may fail", kFn,
                    dir.c_str());
        return -1;
    }
    return 0;
}

extern "C" db_move_result_t db_move_old_database(const char *old_path, const char *database_path) {
    if (file_exists(database_path) || !file_exists(old_path)) return DB_MOVE_NOT_NEEDED;
    log_message(LOG_INFO, "%s: Moving database over from '%s' to '%s'", kFn, old_path,
                database_path);

    std::string temp = std::string(database_path) + ".XXXXXX";
    int fd = mkstemp(&temp[0]);
    int err = fd < 0 ? errno : copy_bytes(old_path, fd);
    if (fd >= 0) {
        if (err == 0 && fsync(fd) != 0) err = errno;
        if (close(fd) != 0 && err == 0) err = errno;
        /* mkstemp creates 0600; give the database the usual mode. */
        if (err == 0 && chmod(temp.c_str(), 0664) != 0) err = errno;
        if (err == 0 && rename(temp.c_str(), database_path) != 0) err = errno;
        if (err != 0) unlink(temp.c_str());
    }
    if (err != 0) {
        log_message(LOG_ERR, "%s: Could not move database from '%s' to '%s': %s", kFn, old_path,
                    database_path, strerror(err));
        return DB_MOVE_FAILED;
    }
    if (unlink(old_path) != 0)
        log_message(LOG_WARNING, "%s: Could not remove old database '%s': %s", kFn, old_path,
                    strerror(errno));
    return DB_MOVE_DONE;
}

extern "C" ls_error_t init_local_store(const char *database_path, local_store_t **out) {
    *out = nullptr;
    db_prepare_directory(database_path);
    db_move_old_database(db_old_database_path(), database_path);
    log_message(LOG_INFO, "%s: Creating local_store DB at '%s'.", kFn, database_path);
    ls_error_t err = ls_create(database_path, out);
    if (err != LS_OK) {
        log_message(LOG_ERR, "%s: Could not create local_store DB at '%s'", kFn, database_path);
        *out = nullptr;
    }
    return err;
}
