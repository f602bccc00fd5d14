#include "e2e/e2e_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

namespace kivo::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// WILL, WONT, DO and DONT are the consecutive values 251 to 254, and feed() relies on that for its
// range test.
constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                        kSe = 240;
constexpr unsigned char kBinary = 0, kEcho = 1, kSga = 3;

// Values of kivo.env: export NAME='VALUE' (with '\'' for a quote).
std::map<std::string, std::string> parseEnvFile(const std::string& text) {
  std::map<std::string, std::string> env;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("export ", 0) != 0) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // "export " is seven characters long. In export RA='x' the equals sign is at 9, so the name is
    // the two characters from 7.
    std::string name = line.substr(7, eq - 7);
    std::string raw = line.substr(eq + 1), value;
    bool quoted = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      // Quotes switch the mode and are dropped. A backslash escapes the next character only
      // outside quotes, so 'it'\''s' gives it's, while a DOS path inside quotes keeps its
      // backslashes.
      if (c == '\'') {
        quoted = !quoted;
      } else if (c == '\\' && !quoted && i + 1 < raw.size()) {
        value += raw[++i];
      } else {
        value += c;
      }
    }
    env[name] = value;
  }
  return env;
}

bool inPollSyscall(pid_t pid) {
  // The file begins with the system call's number, or says "running". If it cannot be read it
  // comes back empty, and the name in wchan decides instead.
  std::string syscall = readFile("/proc/" + std::to_string(pid) + "/syscall");
  if (!syscall.empty() && syscall != "running\n") {
    long nr = std::strtol(syscall.c_str(), nullptr, 10);
    // poll, ppoll, epoll_wait, epoll_pwait, epoll_pwait2 (x86-64 and the
    // generic numbers of arm64).
    return nr == 7 || nr == 271 || nr == 232 || nr == 281 || nr == 441 || nr == 73 || nr == 22;
  }
  std::string wchan = readFile("/proc/" + std::to_string(pid) + "/wchan");
  return wchan.find("poll") != std::string::npos;
}

char processState(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The program's name stands in parentheses and may itself contain blanks or a parenthesis, so
  // the last one counts. The state letter is two characters after it; a process that is gone gives
  // '?'.
  std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

}  // namespace

ExitInfo exitInfoOf(const std::string& bytes) {
  ExitInfo e;
  // Bytes beyond the record's size are ignored.
  for (std::size_t i = 0; i < ExitInfo::kSize && i < bytes.size(); ++i)
    e.bytes[i] = static_cast<std::uint8_t>(bytes[i]);
  return e;
}

std::string programPath(std::string_view name) {
  const char* env = std::getenv("KIVO_BINARY_DIR");
  // The environment variable takes precedence over the directory compiled in.
  std::string dir = env != nullptr ? env : KIVO_BINARY_DIR;
  return dir + "/" + std::string(name);
}

void makeTarGz(const std::string& path, const std::string& diz, const std::string& payload) {
  TempDir work;
  writeFile(work.path() + "/FILE_ID.DIZ", diz);
  writeFile(work.path() + "/payload.bin", payload);
  const std::string command =
      "tar -C '" + work.path() + "' -czf '" + path + "' FILE_ID.DIZ payload.bin";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// A file that cannot be opened gives an empty string and no test failure. Callers use this for
// files that may not exist yet.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  // With the error code given, a failed lookup counts as not existing instead of throwing.
  return fs::exists(path, ec);
}

std::string plainText(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      // Skips to the final byte, and the loop's own increment passes it. In ESC [ 1 ; 3 2 m H the
      // scan starts at index 2, stops at the m at 6 and goes on with H. A sequence without a final
      // byte swallows the rest of the text.
      i += 2;
      while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
      continue;
    }
    // The code is three bytes long with its attribute; one cut off at the end of the text is kept
    // as it is.
    if (c == '\x16' && i + 2 < text.size() && text[i + 1] == '\x01') {
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kivo-e2e-XXXXXX";
  // mkdtemp writes the chosen name over the Xs in the string itself, so the pattern must be a
  // writable copy.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  path_ = fs::weakly_canonical(pattern).string();
}

TempDir::~TempDir() {
  std::error_code ec;
  // An object that was moved from, or whose directory could not be made, has an empty path and
  // removes nothing. The error code keeps the destructor from throwing.
  if (!path_.empty()) fs::remove_all(path_, ec);
}

SampleBbs makeSampleBbs(const std::vector<std::string>& options) {
  SampleBbs bbs;
  bbs.root = bbs.dir.path() + "/bbs";
  Spawn s;
  s.program = programPath("kivo-mkbbs");
  s.args = {bbs.root};
  s.args.insert(s.args.end(), options.begin(), options.end());
  s.cwd = bbs.dir.path();
  ChildProcess mk(s);
  // A time-out gives nullopt, which also compares unequal to 0 and fails the check.
  std::optional<int> code = mk.wait();
  EXPECT_EQ(code, 0) << mk.errors();
  bbs.env = parseEnvFile(readFile(bbs.root + "/kivo.env"));
  bbs.node = bbs.env["KIVO_NODE_DIR"];
  EXPECT_FALSE(bbs.node.empty()) << "kivo.env without KIVO_NODE_DIR";
  return bbs;
}

// The parent returns right after the fork, without knowing whether the program started. A failed
// setup step shows up later as exit code 126 and a failed exec as 127.
ChildProcess::ChildProcess(const Spawn& spawn) {
  outFile_ = files_.path() + "/stdout";
  errFile_ = files_.path() + "/stderr";
  pid_ = ::fork();
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return;
  }
  if (pid_ > 0) return;

  // The child: its own session (no controlling terminal), the environment,
  // the descriptors, then the program.
  ::setsid();
  if (!spawn.cwd.empty() && ::chdir(spawn.cwd.c_str()) != 0) _exit(126);
  // Removal comes before setting, so a name in both lists ends up set. DropfileRun needs this
  // order: it lists KIVO_KEYS for removal and start() then sets it.
  for (const std::string& name : spawn.unset) ::unsetenv(name.c_str());
  for (const auto& [name, value] : spawn.env) ::setenv(name.c_str(), value.c_str(), 1);
  std::vector<std::pair<int, int>> moved;
  for (auto [target, source] : spawn.fds) {
    // The sources are first copied to 100 or above, so that placing one target cannot overwrite a
    // source still to be used, as when 20 and 21 are to be swapped. The copies close themselves at
    // exec.
    int high = ::fcntl(source, F_DUPFD_CLOEXEC, 100);
    if (high < 0) _exit(126);
    moved.emplace_back(target, high);
  }
  int in = ::open("/dev/null", O_RDONLY);
  int out = ::open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) _exit(126);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  for (auto [target, high] : moved) {
    // dup2 does not carry over close-on-exec, so the target number stays open in the program
    // although its source was marked.
    if (::dup2(high, target) < 0) _exit(126);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spawn.program.c_str()));
  for (const std::string& a : spawn.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(spawn.program.c_str(), argv.data());
  // Leaves the forked copy of the test without running its exit handlers or writing out copied
  // stdio buffers a second time.
  _exit(127);
}

ChildProcess::~ChildProcess() {
  // Once a status is stored the child has been reaped and its number may belong to another
  // process, so no signal may be sent.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  return wait(timeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout,
                                      const std::function<void()>& meanwhile) {
  // A stored status is returned again on later calls. If the fork failed, the result is nullopt at
  // once.
  if (status_ || pid_ <= 0) return status_;
  const auto end = Clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Exit code 3 stays 3; an end by signal 9 becomes 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    // The deadline is tested after waitpid, so a child that has already ended is collected even
    // with a time-out of zero.
    if (Clock::now() >= end) {
      ADD_FAILURE() << "the program did not end in time; killed";
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
      status_ = 128 + SIGKILL;
      return std::nullopt;
    }
    meanwhile();
  }
}

bool ChildProcess::running() {
  if (status_ || pid_ <= 0) return false;
  int st = 0;
  // Looking also reaps: if the child has ended, its status is kept here for a later wait(), which
  // could no longer get it from the system.
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

// The process, or one it has started (kivo-dropfile waits while its door
// runs), asleep in poll.
bool pollingInTree(pid_t pid, int depth) {
  if (processState(pid) == 'S' && inPollSyscall(pid)) return true;
  if (depth == 0) return false;
  std::istringstream children(
      readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  for (pid_t child; children >> child;) {
    if (pollingInTree(child, depth - 1)) return true;
  }
  return false;
}

bool ChildProcess::waitingInPoll() const {
  if (pid_ <= 0 || status_) return false;
  return pollingInTree(pid_, 2);
}

std::string ChildProcess::output() const { return readFile(outFile_); }
std::string ChildProcess::errors() const { return readFile(errFile_); }

LocalKeys::LocalKeys() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  read_ = fds[0];
  write_ = fds[1];
}

LocalKeys::~LocalKeys() {
  if (read_ >= 0) ::close(read_);
  if (write_ >= 0) ::close(write_);
}

void LocalKeys::closeChildEnd() {
  if (read_ >= 0) ::close(read_);
  read_ = -1;
}

int LocalKeys::unread() const {
  int n = 0;
  // On Linux the write end also reports what lies unread in the pipe, so this works after the read
  // end is closed here. A failed call counts as nothing unread.
  if (::ioctl(write_, FIONREAD, &n) != 0) return 0;
  return n;
}

void LocalKeys::type(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(write_, bytes.data(), bytes.size());
    if (n <= 0) {
      ADD_FAILURE() << "cannot type keys: " << std::strerror(errno);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool LocalKeys::offer(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(write_, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool LocalKeys::typeWhenWaiting(ChildProcess& door, std::string_view bytes,
                                std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  // Waiting is seen twice in a row, 10 ms apart, with nothing left unread:
  // the door took the keys typed before and sleeps in its key wait.
  int seen = 0;
  while (Clock::now() < end) {
    // A door that has ended returns false without recording a failure, unlike the time-out below,
    // so the caller has to check the result.
    if (!door.running()) return false;
    bool idle = unread() == 0 && door.waitingInPoll();
    // One look that finds the door busy starts the count again.
    seen = idle ? seen + 1 : 0;
    if (seen >= 2) {
      type(bytes);
      // A lone ESC waits for the decoder's escape delay before it counts.
      if (!bytes.empty() && bytes.back() == '\x1b')
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the door did not come to wait for a key";
  return false;
}

TelnetCaller::TelnetCaller() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    ADD_FAILURE() << "socketpair: " << std::strerror(errno);
    return;
  }
  mine_ = fds[0];
  door_ = fds[1];
}

bool TelnetCaller::connectTo(int port, std::chrono::milliseconds timeout) {
  // Neither the received text nor the closed flag is reset, so this belongs before any traffic on
  // the socket pair.
  if (mine_ >= 0) ::close(mine_);
  closeChildEnd();
  mine_ = -1;
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    // A new socket is made for each attempt, since the state of one whose connect failed is
    // unspecified.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      mine_ = s;
      return true;
    }
    ::close(s);
    ::usleep(50 * 1000);
  }
  return false;
}

TelnetCaller::~TelnetCaller() {
  if (mine_ >= 0) ::close(mine_);
  if (door_ >= 0) ::close(door_);
}

void TelnetCaller::closeChildEnd() {
  if (door_ >= 0) ::close(door_);
  door_ = -1;
}

// The door may echo, but this side refuses to: WILL ECHO gets DO, DO ECHO gets WONT. An option
// outside the three is turned down, so WILL 24 gets DONT 24.
void TelnetCaller::reply(unsigned char verb, unsigned char option) {
  unsigned char answer = 0;
  bool wanted = option == kBinary || option == kEcho || option == kSga;
  if (verb == kWill) answer = wanted ? kDo : kDont;
  if (verb == kDo) answer = (option == kBinary || option == kSga) ? kWill : kWont;
  if (answer == 0) return;  // WONT and DONT need no answer
  unsigned char bytes[3] = {kIac, answer, option};
  if (::write(mine_, bytes, 3) != 3) closed_ = true;
}

// The state lives in members, so a command split over two reads is still decoded. The bytes 255
// 253 1 move it through 1 and 2, send 255 252 1 back and add nothing to the text.
void TelnetCaller::feed(unsigned char b) {
  switch (state_) {
    case 0:
      if (b == kIac) {
        state_ = 1;
      } else if (b == 0 && !text_.empty() && text_.back() == '\r') {
        // CR NUL before binary mode is agreed: a plain CR.
      } else {
        text_ += static_cast<char>(b);
      }
      break;
    case 1:
      if (b == kIac) {
        text_ += static_cast<char>(b);
        state_ = 0;
      } else if (b >= kWill && b <= kDont) {
        verb_ = b;
        state_ = 2;
      } else {
        // Other commands are two bytes long and end here; only SB opens a subnegotiation.
        state_ = b == kSb ? 3 : 0;
      }
      break;
    case 2:
      reply(verb_, b);
      state_ = 0;
      break;
    case 3:
      if (b == kIac) state_ = 4;
      break;
    case 4:
      // Only IAC SE ends the subnegotiation, whose content is dropped. A doubled IAC inside it
      // leads back to state 3.
      state_ = b == kSe ? 0 : 3;
      break;
  }
}

void TelnetCaller::pump(int ms) {
  // Returns at once after a hang-up, so a loop around it must test for that or it would spin.
  if (closed_ || mine_ < 0) return;
  pollfd p{mine_, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return;
  unsigned char buffer[4096];
  ssize_t n = ::read(mine_, buffer, sizeof buffer);
  // End of file and a read error both count as the door hanging up.
  if (n <= 0) {
    closed_ = true;
    return;
  }
  for (ssize_t i = 0; i < n; ++i) feed(buffer[i]);
}

std::optional<std::size_t> TelnetCaller::waitFor(std::string_view text, std::size_t from,
                                                 std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    // The text is searched before the closed flag is tested, so words that came just before the
    // hang-up are still found. The returned position can serve as the next from: four characters
    // found at 10 give 14.
    std::size_t at = text_.find(text, from);
    if (at != std::string::npos) return at + text.size();
    if (closed_ || Clock::now() >= end) return std::nullopt;
    pump(20);
  }
}

std::optional<std::size_t> TelnetCaller::waitForAny(const std::vector<std::string>& texts,
                                                    std::size_t from,
                                                    std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    // If several texts have arrived, the first in the list wins, not the first in the stream.
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (text_.find(texts[i], from) != std::string::npos) return i;
    }
    if (closed_ || Clock::now() >= end) return std::nullopt;
    pump(20);
  }
}

bool TelnetCaller::waitForHangUp(std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!closed_ && Clock::now() < end) pump(20);
  return closed_;
}

void TelnetCaller::send(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    out += c;
    if (static_cast<unsigned char>(c) == kIac) out += c;
  }
  sendRaw(out);
}

void TelnetCaller::sendRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a line closed by the door into an error return; SIGPIPE would end the
    // whole test program.
    ssize_t n = ::send(mine_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      ADD_FAILURE() << "cannot send to the door";
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool TelnetCaller::offer(std::string_view bytes) {
  while (!bytes.empty() && !closed_ && mine_ >= 0) {
    ssize_t n = ::send(mine_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return bytes.empty();
}

void TelnetCaller::hangUp() {
  if (mine_ >= 0) ::close(mine_);
  mine_ = -1;
  // Marks the line closed, so later waits return without running to their time-out.
  closed_ = true;
}

Spawn headlessDoor(const SampleBbs& bbs) {
  Spawn spawn;
  spawn.program = programPath("kivo");
  spawn.cwd = bbs.node;
  spawn.env = bbs.env;
  spawn.env["KIVO_LOCAL"] = "none";
  spawn.env["KIVO_SPEAKER"] = "none";
  return spawn;
}

int portTheDoorWaitsOn(ChildProcess& door, std::chrono::milliseconds limit) {
  static const std::regex waiting("kivo: Waiting for a caller on 127\\.0\\.0\\.1:([0-9]+)\n");
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const bool alive = door.running();  // looked at first: what it said before ending counts
    const std::string errors = door.errors();
    std::smatch m;
    if (std::regex_search(errors, m, waiting)) return std::stoi(m[1].str());
    if (!alive || std::chrono::steady_clock::now() >= until) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool fastClock(Spawn& spawn, int speed, int second) {
  std::string library;
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"}) {
    const std::string candidate = std::string(dir) + "/faketime/libfaketime.so.1";
    if (::access(candidate.c_str(), R_OK) == 0) {
      library = candidate;
      break;
    }
  }
  if (library.empty()) {
    ADD_FAILURE() << "libfaketime is not installed (scripts/deps installs it)";
    return false;
  }
  // Forward from now to the asked second: the date stays today's unless
  // that crosses midnight, as a real call would.
  const long now = static_cast<long>(std::time(nullptr) % 60);
  const long ahead = ((second - now) % 60 + 60) % 60;
  spawn.env["LD_PRELOAD"] = library;
  spawn.env["FAKETIME"] = "+" + std::to_string(ahead) + " x" + std::to_string(speed);
  // A sanitizer build's runtime wants to be the first library; preloading
  // another one before it is sound here.
  const char* asan = std::getenv("ASAN_OPTIONS");
  spawn.env["ASAN_OPTIONS"] =
      std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
      "verify_asan_link_order=0";
  return true;
}

std::optional<int> waitReading(ChildProcess& door, TelnetCaller& caller,
                               std::chrono::milliseconds timeout) {
  return door.wait(timeout, [&caller] {
    // After the hang-up pump() no longer waits, so a short sleep keeps the wait from spinning.
    if (caller.hungUp()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else {
      caller.pump(10);
    }
  });
}

std::string readUntil(int fd, std::string_view text, std::chrono::milliseconds limit) {
  std::string seen;
  const auto end = std::chrono::steady_clock::now() + limit;
  // The whole text is searched again after a read, because the wanted words may be split over two
  // of them.
  while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // When the last slave descriptor is closed, reading a pty's master fails on Linux with an
    // error instead of giving end of file; both end the loop here.
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return seen;
}

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace kivo::e2e
