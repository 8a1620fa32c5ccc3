#include "redis/sentinel_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include "base/log.h"
#include "redis/sentinel_subscriber.h"
#include "rt/asio_runtime.h"

namespace ubff::redis {
namespace {

// How long the owner waits for a look-up under way once it gave it up: its waits end at once.
constexpr auto kStopGrace = std::chrono::seconds(1);

// Whether a try says the master moved or went: it could not be reached, or it is a replica now.
bool MasterLost(const Answer& answer) {
  if (!answer) return answer.error().io;
  return std::ranges::any_of(
      *answer, [](const Reply& reply) { return reply.type == Reply::Type::Error && reply.str.starts_with("READONLY"); });
}

std::string Addresses(const std::vector<Endpoint>& endpoints) {
  std::string out;
  for (const auto& endpoint : endpoints) out += (out.empty() ? "" : ", ") + HostPort(endpoint);
  return out;
}

}  // namespace

// What the client shares with the look-up under way and the subscription's announcements.
class SentinelClient::Core : public std::enable_shared_from_this<Core> {
 public:
  // Where commands go: the master's client (null until first found), and how many times the
  // master has changed by then.
  struct Target {
    std::shared_ptr<NodeClient> node;
    uint64_t generation = 0;
  };

  Core(rt::Runtime& runtime, SentinelOptions options) : runtime_(runtime), options_(std::move(options)) {
    for (const auto& sentinel : options_.sentinels) {
      sentinels_.push_back(std::make_unique<NodeClient>(runtime, NodeOptions{.endpoint = sentinel,
                                                                              .password = options_.password,
                                                                              .timeout = options_.master.timeout,
                                                                              .links = 1,
                                                                              .retries = 0}));
    }
  }

  const SentinelOptions& options() const { return options_; }

  Target Current() const {
    std::lock_guard lock(mu_);
    return {current_, generation_};
  }

  // The master's client, looked up first when none is known yet.
  Result<Target> Master(const rt::Fiber& f) {
    if (auto target = Current(); target.node) return target;
    auto looked_up = LookUp(Current().generation).AwaitUntil(f, f.deadline());
    if (!looked_up) {
      return Fail(Error::Plain(fmt::format("looking up redis master \"{}\" failed: i/o timeout", options_.master_name)));
    }
    if (!*looked_up) return Fail(std::move(looked_up->error()));
    auto target = Current();
    if (!target.node) return Fail(Error::Plain("redis client is closed"));
    return target;
  }

  // Has the sentinels asked for the master again, unless it changed since generation `seen`
  // already: what settles once the look-up under way (joined rather than doubled) is done. The
  // look-up starts even when nobody waits for it.
  rt::Pending<Status> LookUp(uint64_t seen) {
    std::shared_ptr<std::promise<void>> finished;
    rt::Pending<Status> done;
    {
      std::lock_guard lock(mu_);
      if (generation_ != seen || stopped_) {
        done.Settle({});
        return done;
      }
      const bool under_way = !waiting_.empty();
      waiting_.push_back(done);  // one each: a Pending wakes a single waiter
      if (under_way) return done;
      finished = std::make_shared<std::promise<void>>();
      finished_ = finished->get_future();
    }
    rt::SpawnOn(
        runtime_, rt::NewStrand(runtime_), "redis sentinel look-up",
        [self = shared_from_this(), finished](const rt::Fiber& f) mutable {
          std::exchange(self, nullptr)->Resolve(f);  // let go of the core before the owner hears
          finished->set_value();
        },
        rt::Clock::time_point::max(), stop_);
    return done;
  }

  // A sentinel announced the master's new address.
  void Announced(const Endpoint& master) {
    std::lock_guard lock(mu_);
    ++announced_;
    UseLocked(master);
  }

  // Gives up the look-up under way and starts no other: what is ready once it is over.
  std::future<void> Stop() {
    std::future<void> finished;
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      finished = std::move(finished_);
    }
    stop_.Set();
    return finished;
  }

 private:
  void Resolve(const rt::Fiber& f) {
    const uint64_t announced = [this] {
      std::lock_guard lock(mu_);
      return announced_;
    }();
    auto master = Ask(f);
    std::vector<rt::Pending<Status>> waiting;
    {
      std::lock_guard lock(mu_);
      // An announcement heard meanwhile is newer than what the sentinels said.
      if (master && announced == announced_) UseLocked(*master);
      waiting.swap(waiting_);
    }
    const Status status = master ? Status{} : Status(Fail(std::move(master.error())));
    for (const auto& done : waiting) done.Settle(status);
  }

  // The master's address from the first sentinel that knows it.
  Result<Endpoint> Ask(const rt::Fiber& f) const {
    const std::vector<std::string> command{"SENTINEL", "get-master-addr-by-name", options_.master_name};
    std::string reasons;
    for (size_t i = 0; i < sentinels_.size(); ++i) {
      auto master = AskOne(f, *sentinels_[i], command);
      if (master) return master;
      reasons += fmt::format("{}{}: {}", reasons.empty() ? "" : "; ", HostPort(options_.sentinels[i]),
                             master.error().Text());
    }
    return Fail(Error::Plain(fmt::format("redis sentinels {} gave no address for master \"{}\": {}",
                                         Addresses(options_.sentinels), options_.master_name, reasons)));
  }

  static Result<Endpoint> AskOne(const rt::Fiber& f, NodeClient& sentinel, const std::vector<std::string>& command) {
    auto reply = sentinel.Command(f, command);
    if (!reply) return Fail(std::move(reply.error()));
    if (reply->type == Reply::Type::Nil) return Fail(Error::Plain("master unknown"));
    const auto& fields = reply->elements;
    if (reply->type != Reply::Type::Array || fields.size() != 2) {
      return Fail(Error::Plain("unexpected redis reply to SENTINEL get-master-addr-by-name"));
    }
    return ParseAddress(fields[0].str + ":" + fields[1].str);
  }

  void UseLocked(const Endpoint& master) {
    const std::string address = HostPort(master);
    auto& node = masters_[address];
    if (node == current_ && node) return;
    if (!node) {
      NodeOptions options = options_.master;
      options.endpoint = master;
      options.retries = 0;  // the retries are this client's, possibly on another master
      node = std::make_shared<NodeClient>(runtime_, options);
    }
    if (current_) {
      logging::Info("redis master moved",
                    {{"master", options_.master_name}, {"from", current_address_}, {"to", address}});
    }
    current_ = node;
    current_address_ = address;
    ++generation_;
  }

  rt::Runtime& runtime_;
  const SentinelOptions options_;
  std::vector<std::unique_ptr<NodeClient>> sentinels_;
  const rt::Abandoned stop_ = rt::Abandoned::Settable();

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<NodeClient>> masters_;  // by address, every one used
  std::shared_ptr<NodeClient> current_;
  std::string current_address_;
  uint64_t generation_ = 0;
  uint64_t announced_ = 0;  // announcements heard so far
  std::vector<rt::Pending<Status>> waiting_;  // for the look-up under way, if any
  std::future<void> finished_;  // of the last look-up
  bool stopped_ = false;
};

SentinelClient::SentinelClient(rt::Runtime& runtime, SentinelOptions options)
    : retries_(std::max(options.master.retries, 0)), core_(std::make_shared<Core>(runtime, std::move(options))) {
  const auto& o = core_->options();
  subscriber_ = std::make_unique<SentinelSubscriber>(
      runtime, SubscriberOptions{.sentinels = o.sentinels,
                                 .master_name = o.master_name,
                                 .password = o.password,
                                 .timeout = o.master.timeout,
                                 .on_switch = [core = std::weak_ptr(core_)](const Endpoint& master) {
                                   if (auto alive = core.lock()) alive->Announced(master);
                                 }});
}

SentinelClient::~SentinelClient() {
  subscriber_.reset();  // no announcement comes any more
  if (auto finished = core_->Stop(); finished.valid()) finished.wait_for(kStopGrace);
  // The core, and every client it holds, goes here and now unless a look-up outlived the grace.
}

Result<std::shared_ptr<NodeClient>> SentinelClient::Master(const rt::Fiber& f) {
  auto target = core_->Master(f);
  if (!target) return Fail(std::move(target.error()));
  return std::move(target->node);
}

Result<Reply> SentinelClient::Exec(const rt::Fiber& f, std::span<const std::string_view> argv) {
  std::string wire;
  AppendCommand(wire, argv);
  auto replies = Send(f, std::move(wire), 1);
  if (!replies) return Fail(std::move(replies.error().error));
  return std::move(replies->front());
}

Result<std::vector<Reply>> SentinelClient::SendPipeline(const rt::Fiber& f,
                                                    const std::vector<std::vector<std::string>>& commands) {
  auto wire = EncodePipeline(commands);
  if (!wire) return Fail(std::move(wire.error()));
  if (commands.empty()) return std::vector<Reply>{};
  auto replies = Send(f, std::move(*wire), commands.size());
  if (!replies) return Fail(std::move(replies.error().error));
  return std::move(*replies);
}

Answer SentinelClient::Send(const rt::Fiber& f, std::string wire, size_t replies) {
  auto target = core_->Master(f);
  if (!target) return std::unexpected(Failure{std::move(target.error())});
  for (int attempt = 0;; ++attempt) {
    const bool last = attempt >= retries_;
    auto answer = target->node->Send(f, last ? std::move(wire) : wire, replies);
    if (!MasterLost(answer)) return answer;
    // Even without a try left, the next callers should find the master where it is now.
    auto looked_up = core_->LookUp(target->generation);
    if (last || f.IsAbandoned() || !looked_up.AwaitUntil(f, f.deadline())) return answer;
    *target = core_->Current();  // a master once found is never forgotten: node is set
  }
}

}  // namespace ubff::redis
