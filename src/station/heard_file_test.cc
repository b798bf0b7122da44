/*
 * Tests for loading, reading and writing the heard file, each run in a temporary directory of its
 * own. Most fill a list with made-up stations, write it or put faulty bytes in its place, and then
 * check the returned fault, the list in memory and the names left in the directory. Counting those
 * names is how a stray temporary or extra bad file would show. The disk-full case needs root and
 * runs in a child process, which reports back through its exit status alone.
 */
#include "station/heard_file.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// mkdtemp writes the final name over the X's, so it needs a mutable string. The destructor uses
// the error_code overloads, so a failed cleanup does not throw.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "heard-file-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
};

// A file that cannot be opened gives an empty string, just as an empty file does; a test that must
// tell them apart has to check existence too.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces any earlier content. The unnamed stream closes at the end of the statement, so the text
// is in the file before the next call.
void put(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Call signs are distinct and times rise by one second, so N0 is the oldest and comes first in the
// JSON.
void fill(HeardList& list, int stations) {
  for (int i = 0; i < stations; ++i) {
    const std::string call = "N" + std::to_string(i);
    update_heard(list, HeardFrame{.call = call, .time = 1766200000 + i, .path = "APRS,WIDE1-1"});
  }
}

std::size_t files_in(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(HeardFile, RoundTripAndMissingFile) {
  TempDir dir;
  const std::string file = (dir.path / "heard.json").string();
  HeardList empty;
  EXPECT_FALSE(load_heard_file(file, empty));  // missing: an empty list, no fault
  EXPECT_TRUE(empty.entries.empty());

  HeardList list;
  fill(list, 3);
  ASSERT_TRUE(write_heard_file(file, list, std::nullopt));
  EXPECT_EQ(contents(file), heard_json(list, std::nullopt));
  EXPECT_EQ(files_in(dir.path), 1u);  // no temporary file left
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
  // The service's umask does not make it private.
  const mode_t before = ::umask(0077);
  // Kept in a variable because a failing ASSERT returns at once, which would leave umask 0077 set
  // for later tests.
  const bool rewritten = write_heard_file(file, list, std::nullopt).has_value();
  ::umask(before);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));

  HeardList back;
  EXPECT_FALSE(load_heard_file(file, back));
  // Comparing the JSON covers the order of the stations as well as their fields.
  EXPECT_EQ(heard_json(back, std::nullopt), heard_json(list, std::nullopt));
}

TEST(HeardFile, UnreadableFileIsKeptAsBad) {
  TempDir dir;
  const fs::path file = dir.path / "heard.json";
  for (const std::string text : {"{\"version\":1,\"stations\":[", "not json", ""}) {
    put(file, text);
    // Put back each round, overwriting the bad file of the round before, so the text expected in
    // heard.json.bad.1 stays the same.
    put(dir.path / "heard.json.bad", "an older bad file");
    HeardList list;
    auto fault = load_heard_file(file.string(), list);
    ASSERT_TRUE(fault) << text;
    EXPECT_FALSE(fault->reason.empty());
    EXPECT_TRUE(fault->not_kept.empty()) << fault->not_kept;
    EXPECT_TRUE(list.entries.empty());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(contents(dir.path / "heard.json.bad"), text);
    EXPECT_EQ(contents(dir.path / "heard.json.bad.1"), "an older bad file");
  }
  // A file whose stations are read before a fault leaves the list empty.
  HeardList list;
  fill(list, 2);
  std::string text = heard_json(list, std::nullopt);
  // The last match belongs to N1, so N0 is already complete when the parser meets the fault. The
  // 11 characters replaced are the whole of "channel":0, and -4 fails the check for an unsigned
  // number.
  text.replace(text.rfind("\"channel\":0"), 11, "\"channel\":-4");
  put(file, text);
  HeardList back;
  ASSERT_TRUE(load_heard_file(file.string(), back));
  EXPECT_TRUE(back.entries.empty());
  // Empty entries are not enough: a pointer left here would refer to a freed station.
  EXPECT_EQ(back.newest, nullptr);
}

// Six bad starts in a row: the five newest files are kept, newest first,
// and the first one is dropped.
TEST(HeardFile, FiveBadFilesAreKeptTheOldestDropped) {
  TempDir dir;
  const fs::path file = dir.path / "heard.json";
  // After start n, the text of start k sits n - k places down: after start 6, start 2 is in
  // heard.json.bad.4 and start 1 has no place left.
  for (int start = 1; start <= 6; ++start) {
    put(file, "bad start " + std::to_string(start));
    HeardList list;
    auto fault = load_heard_file(file.string(), list);
    ASSERT_TRUE(fault);
    EXPECT_TRUE(fault->not_kept.empty()) << fault->not_kept;
  }
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"heard.json.bad", "bad start 6"},   {"heard.json.bad.1", "bad start 5"},
      {"heard.json.bad.2", "bad start 4"}, {"heard.json.bad.3", "bad start 3"},
      {"heard.json.bad.4", "bad start 2"},
  };
  for (const auto& [name, text] : kept) EXPECT_EQ(contents(dir.path / name), text) << name;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), {}), 5);
}

TEST(HeardFile, WhatIsNotARegularFileIsLeftInPlaceUnreadAndUnwritten) {
  TempDir dir;
  const fs::path file = dir.path / "heard.json";
  HeardList list;
  fill(list, 1);
  // Kinds are 0 a directory, 1 a FIFO with no writer, on which a plain open for reading would
  // wait, and 2 a link to endless data. remove_all deletes the link itself, not its target.
  const auto place = [&](int kind) {
    fs::remove_all(file);
    if (kind == 0) fs::create_directory(file);
    if (kind == 1) ::mkfifo(file.c_str(), 0600);
    if (kind == 2) fs::create_symlink("/dev/zero", file);
  };
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    place(kind);
    HeardList back;
    auto fault = load_heard_file(file.string(), back);
    ASSERT_TRUE(fault);
    EXPECT_TRUE(fault->left_in_place);
    EXPECT_NE(fault->reason.find("not a regular file"), std::string::npos) << fault->reason;
    EXPECT_TRUE(back.entries.empty());
    EXPECT_FALSE(fs::exists(dir.path / "heard.json.bad"));
    EXPECT_FALSE(read_heard_file(file.string()));
    auto written = write_heard_file(file.string(), list, std::nullopt);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "not a regular file");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), {}), 1);
  }
  // The last kind was the link; a rename over the path would have replaced it with a regular file.
  EXPECT_TRUE(fs::is_symlink(file));
}

TEST(HeardFile, AFileOverTheCapIsRefusedBeforeItIsRead) {
  TempDir dir;
  const fs::path file = dir.path / "heard.json";
  put(file, "{\"version\":1,\"stations\":[]}");
  // The cap itself is allowed, so 67108865 bytes is the smallest size refused.
  fs::resize_file(file, MAX_HEARD_FILE_BYTES + 1);  // sparse: no disk taken
  HeardList back;
  auto fault = load_heard_file(file.string(), back);
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->reason, "larger than 64 MiB");
  EXPECT_FALSE(fault->left_in_place);
  EXPECT_TRUE(fs::exists(dir.path / "heard.json.bad"));
}

// Runs `body` in a child process with a private mount namespace (needs
// root); its exit status is the number of failed checks, 77 when the
// namespace cannot be made.
int in_mount_namespace(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Making every mount private keeps what the body mounts from spreading to the parent's
    // namespace. The child leaves by _exit, so it runs no destructors and its copy of TempDir does
    // not delete the parent's directory.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
      ::_exit(77);
    ::_exit(body());
  }
  int status = 0;
  // Waits up to about ten seconds (1000 times 10 ms), so a hung child cannot hang the tests.
  for (int i = 0; i < 1000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // If the loop already collected the child, this call returns -1, not 0, and the status from the
  // loop stands.
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HeardFile, FailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  const fs::path sub = dir.path / "state";
  fs::create_directory(sub);
  const std::string file = (sub / "heard.json").string();
  HeardList small;
  fill(small, 2);
  ASSERT_TRUE(write_heard_file(file, small, std::nullopt));
  const std::string old = contents(file);
  HeardList large;
  // At well over 100 bytes a station this is more than 500,000 bytes, far beyond the 64k file
  // system below.
  fill(large, 5000);

  // A directory gone: nothing is written, the reason is given.
  EXPECT_FALSE(write_heard_file((dir.path / "gone" / "heard.json").string(), large, std::nullopt));

  if (::geteuid() != 0) {
    // Without write permission on the directory no new file can be created in it, while the old
    // one can still be read.
    fs::permissions(sub, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(write_heard_file(file, large, std::nullopt));
    EXPECT_EQ(contents(file), old);
    return;
  }
  // As root permissions do not stop a write, so the directory becomes a
  // small file system that fills up half-way through the new file.
  const int failed = in_mount_namespace([&] {
    int bad = 0;
    const std::string tmpfs = (dir.path / "small").string();
    fs::create_directory(tmpfs);
    if (::mount("tmpfs", tmpfs.c_str(), "tmpfs", 0, "size=64k") != 0) return 77;
    const std::string f = tmpfs + "/heard.json";
    if (!write_heard_file(f, small, std::nullopt)) ++bad;
    auto written = write_heard_file(f, large, std::nullopt);
    if (written || written.error().find("No space") == std::string::npos) ++bad;
    // Both files were written from the same small list, so the one outside the mount serves as the
    // reference.
    if (contents(f) != contents(file)) ++bad;
    if (files_in(tmpfs) != 1) ++bad;  // the temporary file is gone
    return bad;
  });
  // The body counts at most four failed checks, so 77 can only mean that the namespace or the
  // mount was refused.
  if (failed == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(failed, 0);
}

}  // namespace
