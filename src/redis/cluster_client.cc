#include "redis/cluster_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <charconv>
#include <optional>

#include "base/log.h"
#include "rt/runtime.h"

namespace ubff::redis {
namespace {

// Redirects one command may follow before its last reply is taken as the answer: a slot moves at
// most a hop or two at a time.
constexpr int kMaxRedirects = 5;

// What a MOVED or ASK error reply says.
struct Redirect {
  bool ask = false;
  int slot = 0;
  std::string address;
};

// "MOVED 3999 127.0.0.1:6381" or "ASK 3999 127.0.0.1:6381"; a node that does not know its own
// address names it ":6381", meaning the host of the node that replied.
std::optional<Redirect> ParseRedirect(std::string_view error, const std::string& replied_from) {
  Redirect r;
  if (error.starts_with("MOVED ")) {
    error.remove_prefix(6);
  } else if (error.starts_with("ASK ")) {
    error.remove_prefix(4);
    r.ask = true;
  } else {
    return std::nullopt;
  }
  const auto space = error.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto [end, ec] = std::from_chars(error.data(), error.data() + space, r.slot);
  if (ec != std::errc() || end != error.data() + space || r.slot < 0 || r.slot >= kSlotCount) return std::nullopt;
  const std::string_view address = error.substr(space + 1);
  if (address.starts_with(':')) {
    r.address = replied_from.substr(0, replied_from.rfind(':')) + std::string(address);
  } else {
    r.address = address;
  }
  return r;
}

// The slot every key of the command lives in; -1 for none, -2 for keys of several slots.
int SlotOf(std::span<const std::string_view> keys) {
  if (keys.empty()) return -1;
  const int slot = KeySlot(keys.front());
  for (const auto key : keys.subspan(1)) {
    if (KeySlot(key) != slot) return -2;
  }
  return slot;
}

}  // namespace

ClusterClient::ClusterClient(rt::Runtime& runtime, NodeOptions node, const std::vector<Endpoint>& seeds)
    : runtime_(runtime),
      template_(std::move(node)),
      owners_(std::make_unique<std::array<std::atomic<NodeClient*>, kSlotCount>>()) {
  for (auto& owner : *owners_) owner.store(nullptr, std::memory_order_relaxed);
  for (const auto& seed : seeds) seeds_.push_back(&Node(HostPort(seed)));
}

NodeClient& ClusterClient::Node(const std::string& address) {
  std::lock_guard lock(mu_);
  auto& node = nodes_[address];
  if (!node) {
    NodeOptions options = template_;
    auto endpoint = ParseAddress(address);
    options.endpoint = endpoint ? std::move(*endpoint) : Endpoint{address, 0};
    options.db = 0;  // a cluster has one database
    node = std::make_unique<NodeClient>(runtime_, options);
  }
  return *node;
}

std::vector<NodeClient*> ClusterClient::Nodes() const {
  std::lock_guard lock(mu_);
  std::vector<NodeClient*> out;
  out.reserve(nodes_.size());
  for (const auto& [address, node] : nodes_) out.push_back(node.get());
  return out;
}

NodeClient& ClusterClient::Owner(int slot) {
  if (slot >= 0) {
    if (auto* owner = (*owners_)[static_cast<size_t>(slot)].load(std::memory_order_acquire)) return *owner;
  }
  return *seeds_[next_seed_.fetch_add(1, std::memory_order_relaxed) % seeds_.size()];
}

void ClusterClient::OpenAll() {
  for (auto* node : Nodes()) node->OpenAll();
}

bool ClusterClient::SharesSlot(std::span<const std::string> keys) const {
  return std::ranges::all_of(keys, [&](const std::string& key) { return KeySlot(key) == KeySlot(keys.front()); });
}

Status ClusterClient::Refresh(const rt::Fiber& f) {
  static constexpr std::array<std::string_view, 2> kSlots{"CLUSTER", "SLOTS"};
  std::optional<Error> failure;
  for (auto* node : Nodes()) {
    auto reply = node->Exec(f, kSlots);
    if (reply && reply->type == Reply::Type::Error) reply = Fail(Error::Plain(std::move(reply->str)));
    if (!reply) {
      failure = std::move(reply.error());
      continue;
    }
    if (reply->type != Reply::Type::Array) {
      failure = Error::Plain(fmt::format("unexpected reply to CLUSTER SLOTS from {}", node->address()));
      continue;
    }
    // [first, last, [host, port, id, ...], replicas ...] per range; an empty host is the
    // replying node's.
    std::vector<NodeClient*> owners(kSlotCount, nullptr);  // a slot no range names has none
    for (const auto& range : reply->elements) {
      if (range.type != Reply::Type::Array || range.elements.size() < 3) continue;
      const auto& master = range.elements[2];
      if (master.type != Reply::Type::Array || master.elements.size() < 2) continue;
      std::string host = master.elements[0].str;
      if (host.empty()) host = node->address().substr(0, node->address().rfind(':'));
      NodeClient* owner = &Node(HostPort({host, static_cast<int>(master.elements[1].integer)}));
      const auto first = std::max<int64_t>(range.elements[0].integer, 0);
      const auto last = std::min<int64_t>(range.elements[1].integer, kSlotCount - 1);
      for (auto slot = first; slot <= last; ++slot) owners[static_cast<size_t>(slot)] = owner;
    }
    for (size_t slot = 0; slot < owners.size(); ++slot) (*owners_)[slot].store(owners[slot], std::memory_order_release);
    return {};
  }
  return Fail(failure ? std::move(*failure) : Error::Plain("no redis cluster node to ask for the slot map"));
}

void ClusterClient::RefreshLater() {
  if (refreshing_.exchange(true)) return;
  const auto deadline = rt::Clock::now() + template_.timeout;
  runtime_.Spawn(
      "redis cluster slot map",
      [self = shared_from_this()](const rt::Fiber& f) {
        if (auto read = self->Refresh(f); !read) {
          logging::Warn("reading the redis cluster's slot map failed", {{"error", read.error().Text()}});
        }
        self->refreshing_.store(false);
      },
      deadline);
}

Result<Reply> ClusterClient::Exec(const rt::Fiber& f, std::span<const std::string_view> argv) {
  const auto keys = KeysOf(argv);
  const int slot = SlotOf(keys);
  if (slot == -2 && ShapeOf(argv) == KeyShape::kAll) return SplitBySlot(f, argv);
  return Route(f, argv, slot);
}

Result<Reply> ClusterClient::Route(const rt::Fiber& f, std::span<const std::string_view> argv, int slot) {
  NodeClient* node = &Owner(slot);
  bool asking = false;
  for (int hop = 0;; ++hop) {
    Result<Reply> reply;
    if (asking) {
      // ASKING lets the importing node answer this one command for a slot it does not own yet.
      static constexpr std::array<std::string_view, 1> kAsking{"ASKING"};
      std::string wire;
      AppendCommand(wire, kAsking);
      AppendCommand(wire, argv);
      auto replies = node->Send(f, std::move(wire), 2);
      reply = replies ? Result<Reply>(std::move(replies->back())) : Result<Reply>(Fail(std::move(replies.error().error)));
    } else {
      reply = node->Exec(f, argv);
    }
    if (!reply) {
      // The node is gone or stalled: the cluster may have failed it over.
      RefreshLater();
      return reply;
    }
    if (reply->type != Reply::Type::Error || hop == kMaxRedirects) return reply;
    const auto redirect = ParseRedirect(reply->str, node->address());
    if (!redirect) return reply;
    node = &Node(redirect->address);
    asking = redirect->ask;
    if (!asking) {
      (*owners_)[static_cast<size_t>(redirect->slot)].store(node, std::memory_order_release);
      RefreshLater();
    }
  }
}

Result<Reply> ClusterClient::SplitBySlot(const rt::Fiber& f, std::span<const std::string_view> argv) {
  std::map<int, std::vector<std::string_view>> by_slot;
  for (const auto key : argv.subspan(1)) {
    auto& part = by_slot[KeySlot(key)];
    if (part.empty()) part.push_back(argv.front());
    part.push_back(key);
  }
  Reply total{.type = Reply::Type::Integer};
  for (const auto& [slot, part] : by_slot) {
    auto reply = Route(f, part, slot);
    if (!reply || reply->type != Reply::Type::Integer) return reply;
    total.integer += reply->integer;
  }
  return total;
}

Result<std::vector<Reply>> ClusterClient::SendPipeline(const rt::Fiber& f,
                                                   const std::vector<std::vector<std::string>>& commands) {
  if (std::ranges::any_of(commands, [](const auto& command) { return command.empty(); })) {
    return Fail(Error::Plain("redis command is empty"));
  }
  // The commands of each node, in the caller's order. A MULTI ... EXEC block goes whole to the
  // node of its keys (which must share a slot, as on any cluster). A command whose keys span
  // slots runs on its own afterwards.
  struct Part {
    std::string wire;
    std::vector<size_t> positions;
    std::vector<bool> in_block;
    NodeClient::Started started;
  };
  std::map<NodeClient*, Part> parts;
  std::vector<size_t> alone;
  std::vector<std::string_view> argv;
  for (size_t i = 0; i < commands.size();) {
    size_t end = i + 1;  // one past the command, or past its block's EXEC
    std::vector<std::string_view> keys;
    const bool block = NameIs(commands[i].front(), "MULTI");
    if (block) {
      while (end < commands.size() && !NameIs(commands[end - 1].front(), "EXEC")) ++end;
    }
    for (size_t k = i; k < end; ++k) {
      argv.assign(commands[k].begin(), commands[k].end());
      for (const auto key : KeysOf(argv)) keys.push_back(key);
    }
    const int slot = SlotOf(keys);
    if (slot == -2 && !block) {
      alone.push_back(i);
      i = end;
      continue;
    }
    auto& part = parts[&Owner(slot)];
    for (size_t k = i; k < end; ++k) {
      argv.assign(commands[k].begin(), commands[k].end());
      AppendCommand(part.wire, argv);
      part.positions.push_back(k);
      part.in_block.push_back(block);
    }
    i = end;
  }
  for (auto& [node, part] : parts) part.started = node->Start(f, std::move(part.wire), part.positions.size());

  std::vector<Reply> replies(commands.size());
  for (auto& [node, part] : parts) {
    auto answer = node->Await(f, part.started);
    if (!answer) {
      // That node's commands are tried again, each on whichever node owns it by then.
      if (std::ranges::any_of(part.in_block, std::identity{})) return Fail(std::move(answer.error().error));
      alone.insert(alone.end(), part.positions.begin(), part.positions.end());
      continue;
    }
    for (size_t k = 0; k < part.positions.size(); ++k) {
      auto& reply = (*answer)[k];
      // A redirected command of a block stays as it is: alone it would run outside its block.
      if (!part.in_block[k] && reply.type == Reply::Type::Error && ParseRedirect(reply.str, node->address())) {
        alone.push_back(part.positions[k]);
      } else {
        replies[part.positions[k]] = std::move(reply);
      }
    }
  }
  std::ranges::sort(alone);
  for (const size_t i : alone) {
    argv.assign(commands[i].begin(), commands[i].end());
    auto reply = Exec(f, argv);
    if (!reply) return Fail(std::move(reply.error()));
    replies[i] = std::move(*reply);
  }
  return replies;
}

}  // namespace ubff::redis
