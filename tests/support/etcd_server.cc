/*
 * Runs etcd as a child process and talks to it through one gRPC channel. The constructor makes a
 * temporary directory, then picks ports and launches until a try succeeds; Stop and Start later
 * reuse those ports and that directory, so a restarted server finds its data again. The process id
 * is the state they share: it is positive while a child is held and -1 otherwise.
 */
#include "support/etcd_server.h"

#include <grpcpp/client_context.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "etcdserverpb/rpc.grpc.pb.h"
#include "rpc/channel.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/server_process.h"

namespace ubff::testsupport {
namespace {

constexpr char kEtcdBinary[] = "/usr/bin/etcd";
constexpr auto kStartTimeout = std::chrono::seconds(20);

std::string Url(int port) { return "http://127.0.0.1:" + std::to_string(port); }

}  // namespace

EtcdServer::EtcdServer() {
  // mkdtemp overwrites the X's in place, so it needs this writable buffer, which afterwards holds
  // the real name.
  std::string dir = (std::filesystem::temp_directory_path() / "ubff-etcd-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + dir);
  dir_ = dir;
  // Another process may take a free port before etcd binds it: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    client_port_ = FreePort();
    peer_port_ = FreePort();
    // gRPC's default pauses between connection attempts would leave a restarted server unseen
    // for seconds.
    channel_ = rpc::NewChannel(address(), rpc::ChannelArgs(rpc::ServiceConfigJson("pick_first"), {}));
    // False means etcd exited early, so the next round takes new ports and a channel to the new
    // address. A server that runs but stays silent makes Launch throw instead, which ends the
    // tries.
    if (Launch()) return;
  }
  // Read the log first: it lies in the directory removed next.
  const std::string log = LogTail();
  std::filesystem::remove_all(dir_);
  throw std::runtime_error("etcd did not start: " + log);
}

EtcdServer::~EtcdServer() {
  Stop();
  // The overload with an error code does not throw on a failed removal, which matters in a
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string EtcdServer::address() const { return "127.0.0.1:" + std::to_string(client_port_); }

void EtcdServer::Stop() {
  // Also keeps kill from getting 0 or -1, which would signal a whole process group or every
  // process it may reach. Waiting after the kill reaps the child, so it is gone before Start needs
  // its ports.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void EtcdServer::Start() {
  if (pid_ > 0) return;
  // No other ports are tried here, because address() must stay the same across a restart.
  if (!Launch()) throw std::runtime_error("etcd did not start again on " + address() + ": " + LogTail());
}

void EtcdServer::Put(const std::string& key, const std::string& value) {
  grpc::ClientContext cc;
  cc.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  etcdserverpb::PutRequest request;
  request.set_key(key);
  request.set_value(value);
  etcdserverpb::PutResponse response;
  if (auto status = etcdserverpb::KV::NewStub(channel_)->Put(&cc, request, &response); !status.ok())
    throw std::runtime_error("etcd put of " + key + " failed: " + status.error_message());
}

void EtcdServer::Delete(const std::string& key) {
  grpc::ClientContext cc;
  cc.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  etcdserverpb::DeleteRangeRequest request;
  // With no range end set, the request covers this single key.
  request.set_key(key);
  etcdserverpb::DeleteRangeResponse response;
  if (auto status = etcdserverpb::KV::NewStub(channel_)->DeleteRange(&cc, request, &response); !status.ok())
    throw std::runtime_error("etcd delete of " + key + " failed: " + status.error_message());
}

bool EtcdServer::Launch() {
  const std::string peer = Url(peer_port_);
  const std::string client = Url(client_port_);
  // A cluster of one: the initial cluster entry must repeat the name and the advertised peer URL
  // given here.
  std::vector<std::string> args{kEtcdBinary, "--name", "ubff", "--data-dir", (dir_ / "data").string(),
                                "--listen-client-urls", client, "--advertise-client-urls", client,
                                "--listen-peer-urls", peer, "--initial-advertise-peer-urls", peer,
                                "--initial-cluster", "ubff=" + peer, "--logger", "zap",
                                "--log-outputs", (dir_ / "etcd.log").string()};
  pid_ = StartServerProcess(std::move(args), dir_ / "etcd.log");

  // Ready once it answers a read; each read waits for the connection, and so drives it.
  auto kv = etcdserverpb::KV::NewStub(channel_);
  bool exited = false;
  const bool answered = Eventually(
      [&] {
        // This waitpid reaps the child, so its id must not be used again. Returning true only ends
        // the polling; the flag tells an exit from an answer.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return exited = true;
        grpc::ClientContext cc;
        // Short, so that the loop soon gets back to checking whether the child has exited.
        cc.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(500));
        cc.set_wait_for_ready(true);
        etcdserverpb::RangeRequest request;
        // The key need not exist: an empty result is also an OK status.
        request.set_key("ready");
        etcdserverpb::RangeResponse response;
        return kv->Range(&cc, request, &response).ok();
      },
      kStartTimeout);
  // Checked before the answer, since Eventually returns true in both cases.
  if (exited) {
    pid_ = -1;
    return false;
  }
  if (answered) return true;
  // Needed before the throw: when the constructor fails, the destructor does not run and would not
  // end the child.
  Stop();
  throw std::runtime_error("etcd on " + address() + " did not answer: " + LogTail());
}

std::string EtcdServer::LogTail() const { return testsupport::LogTail(dir_ / "etcd.log"); }

}  // namespace ubff::testsupport
