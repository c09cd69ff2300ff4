// RemoteFs and RemoteFile against OpenSSH's sftp-server over pipes: real server replies,
// no SSH in between.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "engine/remote.h"
#include "engine/sftp/remote_fs.h"
#include "engine/sftp/sftp_pipe.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace pelko;
using pelko::test::TempDir;
using pelko::test::read_file;
using pelko::test::write_file;

using pelko::engine::RemoteEntry;
using pelko::engine::RemoteFs;
using pelko::engine::remote_entries_to_json;

namespace {

// The tests expect OpenSSH's sftp-server at this path.
const char kServer[] = "/usr/lib/openssh/sftp-server";

sftp::Opener pipe_opener(std::vector<std::string> argv, int* calls = nullptr) {
  // The Opener receives a deadline and turns the time left into milliseconds for
  // open_pipe_session. When calls is given, each opening is counted.
  return [argv, calls](sftp::Clock::time_point deadline) {
    if (calls) ++*calls;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - sftp::Clock::now());
    return sftp::open_pipe_session(argv, left);
  };
}

std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  // mt19937 output is cut to one byte per char, so the same seed always gives the same varied
  // bytes, zero bytes included.
  for (auto& c : s) c = char(rng());
  return s;
}

class SftpPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.str();
    // -d makes the server start in the temp folder, so each test gets a fresh server and a fresh
    // folder.
    remote = make_remote_fs_with(pipe_opener({kServer, "-d", root}));
  }
  TempDir dir{"pelko-sftp"};
  std::string root;
  std::shared_ptr<RemoteFs> remote;
};

std::vector<std::string> names_of(const std::vector<RemoteEntry>& v) {
  std::vector<std::string> out;
  for (auto& e : v) out.push_back(e.name);
  return out;
}

}  // namespace

TEST_F(SftpPipe, ListingIsFoldersFirstByUnicodeLowerCase) {
  fs::create_directory(dir / "Zed");
  fs::create_directory(dir / "abc");
  // Two names start with non-ASCII letters, an upper-case and a lower-case one, to test Unicode
  // case folding.
  for (const char* f : {"b.txt", "a.txt", "z", "\xC3\x96l", "\xC3\xB6" "b"}) write_file(dir / f, "x");
  auto r = remote->list(root);
  ASSERT_TRUE(r.ok()) << r.error();
  // ASCII-only lower-casing would put "Öl" before "öb".
  EXPECT_EQ(names_of(*r), (std::vector<std::string>{"abc", "Zed", "a.txt", "b.txt", "z", "\xC3\xB6" "b",
                                                    "\xC3\x96l"}));
  EXPECT_TRUE((*r)[0].is_dir);
  EXPECT_FALSE((*r)[2].is_dir);
  EXPECT_EQ((*r)[2].size, 1u);
  // The modification time must be a real time in epoch seconds, not zero.
  EXPECT_GT((*r)[2].mtime, 1600000000);
}

TEST_F(SftpPipe, ListingPathsJoinTheFolderAsGiven) {
  write_file(dir / "x", "");
  struct Case { std::string folder, want; };
  // The folder with and without a trailing slash must both give root + "/x", never a double slash.
  for (const Case& c : {Case{root, root + "/x"}, Case{root + "/", root + "/x"}}) {
    auto r = remote->list(c.folder);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 1u) << "never . or ..";
    EXPECT_EQ((*r)[0].path, c.want);
  }
  // Paths go to the server exactly as given: OpenSSH's server knows no folder "".
  auto r = remote->list("");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "SSH 错误: 读取目录失败: No such file");
}

TEST_F(SftpPipe, EmptyFolderListsAsEmptyArray) {
  fs::create_directory(dir / "e");
  auto r = remote->list(root + "/e");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(remote_entries_to_json(*r), "[]");
}

TEST_F(SftpPipe, LargeFolderListsEveryEntry) {
  const int n = 3000;
  for (int i = 0; i < n; ++i) write_file(dir / ("f" + std::to_string(i)), "");
  for (int i = 0; i < 20; ++i) fs::create_directory(dir / ("d" + std::to_string(i)));
  auto r = remote->list(root);
  ASSERT_TRUE(r.ok()) << r.error();
  // 3020 entries, so the count shows that no entry is lost however the server splits the listing
  // across READDIR replies.
  ASSERT_EQ(r->size(), size_t(n + 20));
  for (int i = 0; i < 20; ++i) EXPECT_TRUE((*r)[i].is_dir);
  // Starts at 21, so only files are compared and the switch from the last folder to the first file
  // is skipped. The f-names are lower-case ASCII, so byte order matches the listing's lower-case
  // order.
  for (size_t i = 21; i < r->size(); ++i) EXPECT_LE((*r)[i - 1].name, (*r)[i].name);
}

TEST_F(SftpPipe, SymlinksPermsAndStat) {
  fs::create_directory(dir / "sub");
  write_file(dir / "run.sh", "#!/bin/sh\n");
  ::chmod((dir / "run.sh").c_str(), 0755);
  write_file(dir / "none", "");
  ::chmod((dir / "none").c_str(), 0);
  fs::create_directory_symlink(dir / "sub", dir / "link");

  auto r = remote->list(root);
  ASSERT_TRUE(r.ok()) << r.error();
  std::map<std::string, RemoteEntry> by;
  for (auto& e : *r) by[e.name] = e;
  // The listing reports the link itself, not its target, so it is a symlink and not a folder.
  EXPECT_TRUE(by["link"].is_symlink);
  EXPECT_FALSE(by["link"].is_dir);
  EXPECT_EQ(by["run.sh"].perms, "rwxr-xr-x");
  // A mode of 0 gives no perms in the listing, while stat below gives "---------" for the same
  // file.
  EXPECT_EQ(by["none"].perms, std::nullopt);

  // stat follows the link, so it reports a folder and not a symlink, yet name and path keep the
  // link's own.
  auto s = remote->stat(root + "/link");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(s->is_dir);
  EXPECT_FALSE(s->is_symlink);
  EXPECT_EQ(s->name, "link");
  EXPECT_EQ(s->path, root + "/link");

  auto z = remote->stat(root + "/none");
  ASSERT_TRUE(z.ok()) << z.error();
  EXPECT_EQ(z->perms, "---------");

  auto slash = remote->stat("/");
  ASSERT_TRUE(slash.ok()) << slash.error();
  // The root path has no last component, so its name is empty.
  EXPECT_EQ(slash->name, "");
  EXPECT_TRUE(slash->is_dir);
}

TEST_F(SftpPipe, FolderAndFileOperations) {
  ASSERT_TRUE(remote->mkdir(root + "/new").ok());
  EXPECT_TRUE(fs::is_directory(dir / "new"));
  write_file(dir / "new" / "f", "data");
  write_file(dir / "new" / "keep", "");
  ASSERT_TRUE(remote->rename(root + "/new/f", root + "/g").ok());
  EXPECT_EQ(read_file(dir / "g"), "data");

  struct Case {
    const char* what;
    Status status;
    const char* prefix;
  };
  // Each call runs while the array is built, in the order listed, and must fail without changing
  // the folder the next case uses.
  Case failures[] = {
      {"rmdir of a non-empty folder", remote->remove(root + "/new", true), "SSH 错误: 删除目录失败: "},
      {"remove of a folder as a file", remote->remove(root + "/new", false), "SSH 错误: 删除文件失败: "},
      {"mkdir of an existing folder", remote->mkdir(root + "/new"), "SSH 错误: 创建目录失败: "},
      {"rename of a missing file", remote->rename(root + "/missing", root + "/x"), "SSH 错误: 重命名失败: "},
  };
  for (auto& c : failures) {
    ASSERT_FALSE(c.status.ok()) << c.what;
    // The error must start with the operation's prefix and carry the server's own cause after it.
    EXPECT_EQ(c.status.error().rfind(c.prefix, 0), 0u) << c.what << ": " << c.status.error();
    EXPECT_GT(c.status.error().size(), strlen(c.prefix)) << "the server's cause follows";
  }
  auto st = remote->stat(root + "/missing");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "SSH 错误: 读取属性失败: No such file");
  auto ls = remote->list(root + "/missing");
  ASSERT_FALSE(ls.ok());
  EXPECT_EQ(ls.error(), "SSH 错误: 读取目录失败: No such file");

  EXPECT_TRUE(fs::exists(dir / "new" / "keep")) << "no recursion";
  ASSERT_TRUE(remote->remove(root + "/g", false).ok());
  EXPECT_FALSE(fs::exists(dir / "g"));
  ASSERT_TRUE(remote->remove(root + "/new/keep", false).ok());
  ASSERT_TRUE(remote->remove(root + "/new", true).ok());
  EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST_F(SftpPipe, HomeIsTheServersStartFolder) {
  auto h = remote->home();
  ASSERT_TRUE(h.ok()) << h.error();
  // canonical resolves any symlinks in the temp path, because the server reports its start folder
  // fully resolved.
  EXPECT_EQ(*h, fs::canonical(dir.path()).string());
}

TEST_F(SftpPipe, ManyWritesInFlightThenReadBack) {
  // 64 chunks of 64 KiB plus 1234 bytes need 65 writes, the last one holding 1234 bytes.
  const size_t chunk = 65536, n = 64;
  std::string data = pattern(chunk * n + 1234, 7);
  auto f = remote->create(root + "/big");
  ASSERT_TRUE(f.ok()) << f.error();
  std::vector<std::future<Status>> writes;
  // Issue out of order: the offset, not the order, places the bytes.
  for (size_t i = 0; i <= n; ++i) {
    // 37 and 65 share no factor, so i*37 mod 65 visits every k from 0 to 64 exactly once. For
    // example, i=1 gives 37 and i=2 gives 74 mod 65 = 9.
    size_t k = (i * 37) % (n + 1);
    size_t off = k * chunk;
    writes.push_back((*f)->write_async(off, data.substr(off, chunk)));
  }
  for (auto& w : writes) ASSERT_TRUE(w.get().ok());
  ASSERT_TRUE((*f)->flush().ok());
  ASSERT_TRUE((*f)->close().ok());
  ASSERT_EQ(read_file(dir / "big"), data);

  auto g = remote->open_read(root + "/big");
  ASSERT_TRUE(g.ok()) << g.error();
  std::vector<std::future<Result<std::string>>> reads;
  // All 65 reads are in flight at once and are collected in offset order.
  for (size_t i = 0; i <= n; ++i) reads.push_back((*g)->read_async(i * chunk, chunk));
  std::string back;
  for (auto& r : reads) {
    auto v = r.get();
    ASSERT_TRUE(v.ok()) << v.error();
    back += *v;
  }
  EXPECT_EQ(back, data) << "the last read is short: the end of the file lies inside it";
  // A read starting exactly at the end of the file succeeds with no bytes instead of failing.
  auto past = (*g)->read_async(data.size(), chunk).get();
  ASSERT_TRUE(past.ok());
  EXPECT_EQ(*past, "");
  // One request larger than the server's read limit is topped up to its full length.
  auto whole = (*g)->read_async(0, 1u << 20).get();
  ASSERT_TRUE(whole.ok()) << whole.error();
  // Asks for 1 MiB in one request; the result must match byte for byte even where the server
  // returns less per reply.
  EXPECT_EQ(*whole, data.substr(0, 1u << 20));
  EXPECT_TRUE((*g)->close().ok());
}

TEST_F(SftpPipe, CreateTruncatesAndOpenFailuresAreNamed) {
  write_file(dir / "old", "previous content");
  auto f = remote->create(root + "/old");
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(read_file(dir / "old"), "");
  EXPECT_TRUE((*f)->close().ok());
  // A second close must give the same outcome as the first, not an error about an already closed
  // handle.
  EXPECT_TRUE((*f)->close().ok()) << "a second close repeats the outcome";

  auto missing = remote->open_read(root + "/nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "SSH 错误: 打开远端文件失败: No such file");
  auto bad = remote->create(root + "/nodir/x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("SSH 错误: 创建远端文件失败: ", 0), 0u) << bad.error();
}

TEST_F(SftpPipe, FailedWriteFailsFlushAndClose) {
  write_file(dir / "ro", "abc");
  auto f = remote->open_read(root + "/ro");  // a read-only handle refuses writes
  ASSERT_TRUE(f.ok()) << f.error();
  // The handle was opened for reading only, so the server refuses the write.
  auto w = (*f)->write_async(0, "zzz");
  EXPECT_FALSE(w.get().ok());
  EXPECT_FALSE((*f)->flush().ok());
  // close reports the earlier write failure even though the CLOSE itself may succeed.
  Status c = (*f)->close();
  EXPECT_FALSE(c.ok()) << "a write error must not be lost at close";
  EXPECT_EQ(read_file(dir / "ro"), "abc");
}

TEST_F(SftpPipe, FinishSendsFsyncAndCloseBehindUnansweredWrites) {
  // finish() does not wait for the writes' answers before sending fsync and CLOSE: the
  // server must see them after every write, or the writes would meet a closed handle.
  const size_t chunk = 65536, n = 40;
  std::string data = pattern(chunk * n + 99, 11);
  auto f = remote->create(root + "/fin");
  ASSERT_TRUE(f.ok()) << f.error();
  std::vector<std::future<Status>> writes;
  // 40 chunks of 64 KiB plus 99 bytes go out as 41 writes, the last one 99 bytes long, and none is
  // waited for.
  for (size_t off = 0; off < data.size(); off += chunk) writes.push_back((*f)->write_async(off, data.substr(off, chunk)));
  Status s = (*f)->finish();
  ASSERT_TRUE(s.ok()) << s.error();
  // Every future is already ready once finish() returns, so finish waited for all write answers.
  for (auto& w : writes) EXPECT_EQ(w.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  for (auto& w : writes) EXPECT_TRUE(w.get().ok());
  EXPECT_EQ(read_file(dir / "fin"), data);
  EXPECT_TRUE((*f)->close().ok()) << "close after finish repeats its outcome";

  // A refused write is the outcome of finish, as of flush and close.
  write_file(dir / "ro", "abc");
  auto g = remote->open_read(root + "/ro");
  ASSERT_TRUE(g.ok()) << g.error();
  auto w = (*g)->write_async(0, "zzz");
  Status bad = (*g)->finish();
  EXPECT_FALSE(bad.ok());
  EXPECT_FALSE(w.get().ok());
  EXPECT_FALSE((*g)->close().ok()) << "the failure stays the file's outcome";
  EXPECT_EQ(read_file(dir / "ro"), "abc");
}

TEST_F(SftpPipe, DroppedFileReleasesItsHandle) {
  // A server with room for few open files: leaked handles would soon make opening fail.
  remote = make_remote_fs_with(pipe_opener({"/usr/bin/prlimit", "--nofile=32", kServer, "-d", root}));
  for (int i = 0; i < 200; ++i) {
    // f is destroyed at the end of each pass; nothing closes it explicitly.
    auto f = remote->open_read(root);  // opening a folder as a file works on Linux
    ASSERT_TRUE(f.ok()) << i << ": " << f.error();
  }
  EXPECT_TRUE(remote->list(root).ok());
}
