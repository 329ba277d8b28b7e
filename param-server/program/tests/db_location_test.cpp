// Database location at start-up: the directory, the move from the old
// location (complete or not at all) and the opening of the store, on real
// files in a temporary directory.
#include "db_location.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <kestutil.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using kest_test::LogCapture;
using kest_test::read_file;

// Runs the start-up steps first one at a time and then together through init_local_store. Every
// test gets its own temporary directory with an "old" folder in it, and KEST_OLD_DATABASE_PATH
// points the old location there. That variable is the only way in for init_local_store, which is
// passed just the target path. Results are judged by return codes, by what is left on disk and by
// the captured log, whose line positions also show the order of the steps.
class DbLocation : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        dir = tmp.path();
        old_path = dir + "/old/local_store.db";
        // Only the folder is made, so a test starts without an old database and has to put one at
        // old_path itself.
        ASSERT_EQ(mkdir((dir + "/old").c_str(), 0755), 0);
        setenv("KEST_OLD_DATABASE_PATH", old_path.c_str(), 1);
    }
    void TearDown() override {
        // The environment belongs to the whole process; left set, it would point later code at a
        // directory that is about to be removed.
        unsetenv("KEST_OLD_DATABASE_PATH");
        ASSERT_TRUE(tmp.remove());
    }
    static void write_file(const std::string &path, const std::string &bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // True for directories as well as files, which the failed-copy test relies on when old_path is
    // a directory.
    static bool exists(const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
    // A directory that cannot be opened gives the same empty list as an empty one, so callers make
    // sure it exists first.
    static std::vector<std::string> entries(const std::string &path) {
        std::vector<std::string> names;
        DIR *d = opendir(path.c_str());
        if (d == nullptr) return names;
        while (struct dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
        return names;
    }
    kest_test::TempDir tmp{"db-location"};
    std::string dir, old_path;
};

TEST_F(DbLocation, OldPathDefaultsToBoardLocation) {
    unsetenv("KEST_OLD_DATABASE_PATH");
    EXPECT_STREQ(db_old_database_path(), "/tessory/local_store.db");
    // An empty value counts as unset and gives the default too.
    setenv("KEST_OLD_DATABASE_PATH", "", 1);
    EXPECT_STREQ(db_old_database_path(), "/tessory/local_store.db");
    setenv("KEST_OLD_DATABASE_PATH", "/x/y.db", 1);
    EXPECT_STREQ(db_old_database_path(), "/x/y.db");
}

TEST_F(DbLocation, DirectoryIsCreatedOrFoundAndFailureIsOnlyLogged) {
    LogCapture log;
    const std::string nested = dir + "/data";
    EXPECT_EQ(db_prepare_directory((nested + "/store.db").c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(nested.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(db_prepare_directory((nested + "/store.db").c_str()), 0);  // already there
    // A bare file name has no directory part, so '.' is used, which already exists.
    EXPECT_EQ(db_prepare_directory("local_store.db"), 0);
    EXPECT_GE(log.index_of("init_local_store: Creating directory at '.'"), 0);

    // A regular file in the middle of the path makes creation fail even for root, which permission
    // bits would not.
    write_file(dir + "/plain", "x");
    EXPECT_EQ(db_prepare_directory((dir + "/plain/sub/store.db").c_str()), -1);
    EXPECT_GE(log.index_of("init_local_store: Could not create database directory at '" + dir +
                           "/plain/sub'... DB creation may fail"),
              0);
}

TEST_F(DbLocation, MoveCopiesBytesRemovesOldAndLeavesNoTemporary) {
    std::string bytes(200000, '\0');
    // The pattern runs 3, 10, 17 and so on, and takes all 256 byte values; i = 219 gives 1536, a
    // zero byte, so a copy that stopped at zeros would be caught.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (char)(i * 7 + 3);
    write_file(old_path, bytes);
    const std::string target = dir + "/new/store.db";
    ASSERT_EQ(mkdir((dir + "/new").c_str(), 0755), 0);

    LogCapture log;
    EXPECT_EQ(db_move_old_database(old_path.c_str(), target.c_str()), DB_MOVE_DONE);
    EXPECT_EQ(read_file(target), bytes);
    EXPECT_FALSE(exists(old_path));
    // Comparing the whole listing catches a leftover temporary whatever its name.
    EXPECT_EQ(entries(dir + "/new"), std::vector<std::string>{"store.db"});
    EXPECT_GE(log.index_of("init_local_store: Moving database over from '" + old_path + "' to '" +
                           target + "'"),
              0);
}

TEST_F(DbLocation, NoMoveWhenTargetExistsOrNoOldFile) {
    const std::string target = dir + "/store.db";
    EXPECT_EQ(db_move_old_database(old_path.c_str(), target.c_str()), DB_MOVE_NOT_NEEDED);
    EXPECT_FALSE(exists(target));

    // With both files present the target wins, and the differing contents show that neither was
    // touched.
    write_file(old_path, "old");
    write_file(target, "current");
    EXPECT_EQ(db_move_old_database(old_path.c_str(), target.c_str()), DB_MOVE_NOT_NEEDED);
    EXPECT_EQ(read_file(target), "current");
    EXPECT_EQ(read_file(old_path), "old");
}

TEST_F(DbLocation, FailedCopyLeavesNothingAtTargetAndOldInPlace) {
    // An old "file" that cannot be read (a directory: open works, read fails).
    ASSERT_EQ(mkdir(old_path.c_str(), 0755), 0);
    const std::string target = dir + "/new/store.db";
    ASSERT_EQ(mkdir((dir + "/new").c_str(), 0755), 0);
    EXPECT_EQ(db_move_old_database(old_path.c_str(), target.c_str()), DB_MOVE_FAILED);
    EXPECT_TRUE(entries(dir + "/new").empty());
    EXPECT_TRUE(exists(old_path));

    // A target directory that does not exist: no temporary can be made.
    rmdir(old_path.c_str());
    write_file(old_path, "old bytes");
    const std::string nowhere = dir + "/missing/store.db";
    EXPECT_EQ(db_move_old_database(old_path.c_str(), nowhere.c_str()), DB_MOVE_FAILED);
    EXPECT_EQ(read_file(old_path), "old bytes");
}

TEST_F(DbLocation, InitMovesOldDatabaseBeforeOpeningIt) {
    // A real store at the old location with a value in it.
    local_store_t *old_store = nullptr;
    ASSERT_EQ(ls_create(old_path.c_str(), &old_store), LS_OK);
    ASSERT_EQ(ls_write_bool(old_store, "_modbus_log_output", true), LS_OK);
    // Closed before the move, so that SQLite has no connection to the old file left and the value
    // is in the file itself.
    ls_close(&old_store);

    // The "data" folder does not exist yet; without it the move would fail, as the test above
    // shows.
    const std::string target = dir + "/data/store.db";
    LogCapture log;
    local_store_t *ls = nullptr;
    ASSERT_EQ(init_local_store(target.c_str(), &ls), LS_OK);
    ASSERT_NE(ls, nullptr);
    // Starts as false, so a read that stored nothing could not pass for the saved true.
    bool value = false;
    EXPECT_EQ(ls_read_bool(ls, "_modbus_log_output", &value), LS_OK);
    EXPECT_TRUE(value);
    ls_close(&ls);
    EXPECT_FALSE(exists(old_path));

    // The order matters: opening first would create the target, and the move would then be found
    // not needed, leaving the old data behind.
    int dir_line = log.index_of("init_local_store: Creating directory at '" + dir + "/data'");
    int move_line = log.index_of("init_local_store: Moving database over from '" + old_path +
                                 "' to '" + target + "'");
    int open_line = log.index_of("init_local_store: Creating local_store DB at '" + target + "'.");
    EXPECT_GE(dir_line, 0);
    EXPECT_GT(move_line, dir_line);
    EXPECT_GT(open_line, move_line);
}

TEST_F(DbLocation, InitReportsStoreThatCannotBeCreated) {
    write_file(dir + "/plain", "x");
    const std::string target = dir + "/plain/store.db";
    LogCapture log;
    // A non-null marker that is never dereferenced; finding null afterwards proves that the
    // failing call set the pointer itself.
    local_store_t *ls = reinterpret_cast<local_store_t *>(1);
    EXPECT_NE(init_local_store(target.c_str(), &ls), LS_OK);
    EXPECT_EQ(ls, nullptr);
    EXPECT_GE(log.index_of("init_local_store: Could not create local_store DB at '" + target + "'"),
              0);
}

}  // namespace
