/*
 * Keeps a copy of the keys under an etcd prefix and hands out the sorted addresses whenever they
 * change. Read fills the copy on the caller's thread; Follow then starts a thread whose loop
 * connects, reads the whole list if the copy is not in step, and otherwise watches from the next
 * revision. Range and Watch update kvs_ and revision_, and Publish derives the list from them. The
 * mutex guards only stopping_ and current_; the other state passes from the caller to the thread
 * when Follow starts it.
 */
#include "rpc/etcd_follower.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <grpcpp/client_context.h>

#include <algorithm>
#include <chrono>

#include "base/log.h"
#include "etcdserverpb/rpc.grpc.pb.h"
#include "rpc/channel.h"

namespace ubff::rpc {
namespace {

// Bounds a wait for a connection and a read of the list; a watch has no deadline, as it is meant
// to stay open.
constexpr auto kCallTimeout = std::chrono::seconds(3);
constexpr auto kStopCheck = std::chrono::milliseconds(200);
constexpr auto kFirstPause = std::chrono::milliseconds(100);
constexpr auto kLongestPause = std::chrono::seconds(2);
// A watch on an etcd host that vanished without closing its connections is found broken by
// keepalive pings (etcd takes one every 5 s at most).
constexpr auto kKeepaliveTime = std::chrono::seconds(10);
constexpr int kKeepaliveTimeoutMs = 5000;

}  // namespace

// The three lists run parallel to conf_.Hosts, so host_ indexes them all.
struct EtcdFollower::Hosts {
  std::vector<std::shared_ptr<grpc::Channel>> channels;
  std::vector<std::unique_ptr<etcdserverpb::KV::Stub>> kv;
  std::vector<std::unique_ptr<etcdserverpb::Watch::Stub>> watch;
};

EtcdFollower::EtcdFollower(const config::EtcdConf& conf)
    : conf_(conf), prefix_(conf.Key + "/"), hosts_(std::make_unique<Hosts>()) {
  grpc::ChannelArguments args = ChannelArgs(ServiceConfigJson("pick_first"), kKeepaliveTime);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, kKeepaliveTimeoutMs);
  for (const auto& host : conf_.Hosts) {
    auto channel = NewChannel(*TargetOf({host}), args);
    hosts_->channels.push_back(channel);
    hosts_->kv.push_back(etcdserverpb::KV::NewStub(channel));
    hosts_->watch.push_back(etcdserverpb::Watch::NewStub(channel));
  }
}

EtcdFollower::~EtcdFollower() {
  {
    // Setting the flag and cancelling under one lock leaves no gap: a call either sees stopping_
    // before it starts or is already in current_ to be cancelled.
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (current_ != nullptr) current_->TryCancel();
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Result<EtcdFollower::Addresses> EtcdFollower::Read() {
  grpc::Status status;
  for (size_t i = 0; i < conf_.Hosts.size(); ++i) {
    grpc::ClientContext cc;
    status = Range(cc);
    if (status.ok()) {
      // Before Follow there is no handler, so this only sets published_, against which the
      // follower later compares.
      Publish();
      return published_;
    }
    // With three hosts, failures on 0 and 1 leave host_ at 2, and following begins there if it
    // answers. The remainder needs at least one host.
    host_ = (host_ + 1) % conf_.Hosts.size();
  }
  return Fail(Error::Plain(fmt::format("etcd {} did not answer: {}", Describe(), status.error_message())));
}

void EtcdFollower::Follow(Handler changed) {
  changed_ = std::move(changed);
  thread_ = std::thread([this] { Run(); });
}

// Each turn does one step for the current state, and the loop ends only when Failed reports
// stopping. After a compaction Watch returns OK with synced_ false, so the next turn reads the
// list without a pause.
void EtcdFollower::Run() {
  for (;;) {
    grpc::Status status = Connect();
    if (status.ok() && !synced_) {
      status = Cancellable([this](grpc::ClientContext& cc) { return Range(cc); });
      if (status.ok()) {
        Recovered();
        Publish();
        continue;
      }
    } else if (status.ok()) {
      // Returns when the watch breaks, or (OK) when what it should resume from was compacted away.
      status = Cancellable([this](grpc::ClientContext& cc) { return Watch(cc); });
    }
    if (!status.ok() && !Failed(status)) return;
  }
}

// A blocking call to a channel that is not connected fails at once, and nothing polls the
// channel between such calls: its reconnection would never be seen. Waiting for the connection
// polls it.
grpc::Status EtcdFollower::Connect() {
  const auto until = std::chrono::system_clock::now() + kCallTimeout;
  const auto& channel = hosts_->channels[host_];
  // Waits in slices of at most 200 ms because TryCancel cannot interrupt this wait; the destructor
  // would otherwise be held up for the full 3 s.
  while (!channel->WaitForConnected(std::min(until, std::chrono::system_clock::now() + kStopCheck))) {
    std::lock_guard lock(mu_);
    if (stopping_) return grpc::Status::CANCELLED;
    if (std::chrono::system_clock::now() >= until)
      return grpc::Status(grpc::StatusCode::UNAVAILABLE, "no connection to " + conf_.Hosts[host_]);
  }
  return grpc::Status::OK;
}

template <class Call>
grpc::Status EtcdFollower::Cancellable(Call call) {
  grpc::ClientContext cc;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return grpc::Status::CANCELLED;
    current_ = &cc;
  }
  grpc::Status status = call(cc);
  // current_ is cleared under the lock before cc goes out of scope, so the destructor cannot
  // cancel a context that no longer exists.
  std::lock_guard lock(mu_);
  current_ = nullptr;
  return status;
}

// The keys under the prefix are [prefix, range end): the prefix ends in '/', and '0' follows it.
grpc::Status EtcdFollower::Range(grpc::ClientContext& cc) {
  cc.set_deadline(std::chrono::system_clock::now() + kCallTimeout);
  etcdserverpb::RangeRequest request;
  request.set_key(prefix_);
  // For the key "svc" the range is from "svc/" up to "svc0": "svc/1" is inside, "svc-b/1" and
  // "svc2/1" are outside.
  request.set_range_end(conf_.Key + "0");
  etcdserverpb::RangeResponse response;
  grpc::Status status = hosts_->kv[host_]->Range(&cc, request, &response);
  if (!status.ok()) return status;
  // The old copy is dropped only after a successful answer, so a failed read leaves it whole.
  kvs_.clear();
  for (const auto& kv : response.kvs()) kvs_[kv.key()] = kv.value();
  revision_ = response.header().revision();
  synced_ = true;
  return status;
}

grpc::Status EtcdFollower::Watch(grpc::ClientContext& cc) {
  auto stream = hosts_->watch[host_]->Watch(&cc);
  auto end = [&](grpc::Status status) {
    // Cancelling comes first, since Finish would otherwise wait for etcd to end a stream that is
    // still open.
    cc.TryCancel();
    stream->Finish();
    return status;
  };
  etcdserverpb::WatchRequest request;
  auto* create = request.mutable_create_request();
  create->set_key(prefix_);
  create->set_range_end(conf_.Key + "0");
  // A list read at revision 41 is watched from 42, so no change is missed or applied twice.
  create->set_start_revision(revision_ + 1);
  etcdserverpb::WatchResponse response;
  if (stream->Write(request)) {
    while (stream->Read(&response)) {
      // Tested before `canceled`, which etcd sets on this answer too: a compaction calls for a new
      // read, not for a pause and another host.
      if (response.compact_revision() > 0) {
        logging::Info("etcd compacted the revisions the watch needs: reading the backend list again",
                      {{"etcd", Describe()}});
        synced_ = false;
        return end(grpc::Status::OK);
      }
      if (response.canceled())
        return end(grpc::Status(grpc::StatusCode::UNAVAILABLE, "etcd cancelled the watch: " + response.cancel_reason()));
      // Only etcd's confirmation of the watch resets the failure count; a mere connection does
      // not, so pauses keep growing while watches fail.
      if (response.created()) Recovered();
      for (const auto& event : response.events()) {
        if (event.type() == mvccpb::Event::DELETE) kvs_.erase(event.kv().key());
        else kvs_[event.kv().key()] = event.kv().value();
        revision_ = std::max(revision_, event.kv().mod_revision());
      }
      // Published once per answer, so the handler sees the result of all its events and no list in
      // between.
      if (!response.events().empty()) Publish();
    }
  }
  grpc::Status status = stream->Finish();
  // Even a normal end counts as a failure, so that Run pauses before it watches again.
  return status.ok() ? grpc::Status(grpc::StatusCode::UNAVAILABLE, "etcd ended the watch") : status;
}

// Instances may share an address: values b:1, a:1, b:1 give a:1, b:1. An empty list is handed on
// when the last address goes, but not at the start, when published_ is empty as well.
void EtcdFollower::Publish() {
  Addresses addresses;
  for (const auto& [key, address] : kvs_)
    if (!address.empty()) addresses.push_back(address);
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  if (addresses == published_) return;
  published_ = std::move(addresses);
  if (changed_) changed_(published_);
}

bool EtcdFollower::Failed(const grpc::Status& status) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
  }
  if (!broken_) {
    logging::Warn("etcd is not reachable: the backend list stays as it is",
                  {{"etcd", Describe()}, {"error", status.error_message()}});
    broken_ = true;
  }
  // The next host is asked next; the pause doubles with each round of failures over all of them.
  host_ = (host_ + 1) % conf_.Hosts.size();
  ++failures_;
  // With three hosts, failures 1 to 3 pause 100 ms, 4 to 6 pause 200 ms, and from the 16th on the
  // 2 s limit holds. The bound of 8 keeps the shift small however long etcd is away.
  const size_t rounds = std::min<size_t>((failures_ - 1) / conf_.Hosts.size(), 8);
  return Pause(std::min<std::chrono::milliseconds>(kFirstPause * (1 << rounds), kLongestPause));
}

void EtcdFollower::Recovered() {
  failures_ = 0;
  if (broken_) {
    logging::Info("etcd is reachable again", {{"etcd", Describe()}});
    broken_ = false;
  }
}

bool EtcdFollower::Pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mu_);
  // The predicate is tested before waiting, so a stop that came earlier ends the pause at once.
  return !cv_.wait_for(lock, delay, [this] { return stopping_; });
}

std::string EtcdFollower::Describe() const {
  return fmt::format("{} (key {})", fmt::join(conf_.Hosts, ","), conf_.Key);
}

}  // namespace ubff::rpc
