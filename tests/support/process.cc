/*
 * Starts a child with its standard output and error tied to two pipes, and gathers what it writes
 * whenever a caller waits or asks for output. WaitForOutput, Wait and Stop all go through Drain,
 * so a chatty child does not stall on a full pipe while one of them waits. status_ stays -1 until
 * waitpid has reaped the child, and decides whether it may still be signalled. WaitForPort stands
 * apart and probes by connecting.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/eventually.h"

namespace ubff::testsupport {

Process::Process(const std::string& program, const std::vector<std::string>& args, const std::string& workdir) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    // 126 and 127 mark a failed chdir and a failed exec, as in a shell. _exit skips the exit
    // handlers and stdio buffers copied from the parent.
    if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  // Drain reads until nothing more comes; on a blocking pipe that loop would hang as soon as the
  // child fell quiet.
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

Process::~Process() {
  if (status_ == -1 && pid_ > 0) Stop(SIGKILL);
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void Process::Drain(int wait_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  poll(fds, 2, wait_ms);
  char buf[4096];
  for (auto [fd, dst] : {std::pair{out_fd_, &out_}, std::pair{err_fd_, &err_}}) {
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) dst->append(buf, static_cast<size_t>(n));
  }
}

bool Process::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    Drain(20);
    if (out_.find(text) != std::string::npos) return true;
    int st;
    if (status_ == -1 && waitpid(pid_, &st, WNOHANG) == pid_) {
      // A death by signal becomes 128 plus its number, so SIGKILL (9) gives 137. The drain after
      // it picks up what the child wrote just before it ended.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      Drain(0);
      return out_.find(text) != std::string::npos;
    }
  }
  return false;
}

int Process::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (status_ == -1 && std::chrono::steady_clock::now() < deadline) {
    Drain(20);
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  Drain(0);
  return status_;
}

int Process::Stop(int signal, std::chrono::milliseconds timeout) {
  if (status_ != -1) return status_;
  kill(pid_, signal);
  int s = Wait(timeout);
  if (s == -1) {
    // The child outlived the timeout: it is killed and reaped, and this call still returns -1,
    // though status_ then holds 137 for later calls.
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(5));
    return -1;
  }
  return s;
}

std::string Process::out() {
  Drain(0);
  return out_;
}
std::string Process::err() {
  Drain(0);
  return err_;
}

}  // namespace ubff::testsupport

namespace ubff::testsupport {

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  return Eventually(
      [port] {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool open = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        return open;
      },
      timeout);
}

}  // namespace ubff::testsupport
