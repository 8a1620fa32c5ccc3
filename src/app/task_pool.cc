#include "app/task_pool.h"

#include <deque>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace ubff::app {

// The line and the slots under one lock. Whoever frees a slot (a task that ends) hands it to the
// held task and moves the head of the line into the dispatcher's hand; so the held task exists
// only while every slot is taken, and tasks get their slots in submission order.
struct TaskPool::State : std::enable_shared_from_this<TaskPool::State> {
  struct Entry {
    Task task;
    std::shared_ptr<RowCounter> rows;
  };

  State(const ServiceContext& s, rt::Runtime& r) : svc(s), runtime(r) {}

  void Start(Entry entry) {
    std::string name = "task " + entry.task.Name;
    runtime.Spawn(std::move(name), [self = shared_from_this(), entry = std::move(entry)](const rt::Fiber& fiber) {
      self->Run(fiber, entry);
    });
  }

  void Run(const rt::Fiber& fiber, const Entry& entry) {
    // The slot goes back however the task ends. An exception still in flight here is the
    // coroutine being torn down with the runtime: nothing more may start then.
    struct Release {
      State& state;
      const Entry& entry;
      const rt::Fiber& fiber;
      ~Release() { state.Finished(entry, fiber.IsAbandoned() || std::uncaught_exceptions() > 0); }
    } release{*this, entry, fiber};

    // A trace of its own, which its backend calls carry on.
    http::RequestContext rc;
    rc.trace = tracing::NewTrace();
    rc.request_id = rc.trace.trace_id;
    rc.fiber = fiber;
    const Ctx ctx{svc, rc, logging::Logger(rc.trace.trace_id, rc.trace.span_id)};
    const std::string& name = entry.task.Name;
    ctx.log.Infof("start execute task: {}", name);
    Status done;
    try {
      done = entry.task.DoFunc(ctx, *entry.rows);
    } catch (const std::exception& e) {
      done = Fail(Error::Plain(e.what()));
    }
    if (!done)
      ctx.log.Infof("execute task {} failed, err: {}", name, done.error().Verbose());
    else
      ctx.log.Infof("finish task {}", name);
  }

  void Finished(const Entry& entry, bool stopping) {
    std::optional<Entry> next;
    {
      std::lock_guard lock(mu);
      --running;
      Forget(entry);
      if (stopping || closed) {
        // The process is stopping: what still waits is lost, as at any exit.
        if (held) Forget(*held);
        for (const Entry& e : waiting) Forget(e);
        held.reset();
        waiting.clear();
      } else if (held) {
        ++running;
        next = std::move(held);
        held.reset();
        if (!waiting.empty()) {
          held = std::move(waiting.front());
          waiting.pop_front();
        }
      }
    }
    if (next) Start(std::move(*next));
  }

  // Called with `mu` held.
  void Forget(const Entry& entry) {
    auto it = progress.find(entry.task.record_id);
    if (it != progress.end() && it->second == entry.rows) progress.erase(it);
  }

  const ServiceContext& svc;
  rt::Runtime& runtime;
  mutable std::mutex mu;
  std::size_t running = 0;
  std::optional<Entry> held;   // taken off the line, waiting for a slot
  std::deque<Entry> waiting;   // the line
  std::unordered_map<std::string, std::shared_ptr<RowCounter>> progress;  // by record id
  bool closed = false;
};

TaskPool::TaskPool(const ServiceContext& svc, rt::Runtime& runtime)
    : state_(std::make_shared<State>(svc, runtime)) {}

TaskPool::~TaskPool() {
  std::lock_guard lock(state_->mu);
  state_->closed = true;
  state_->held.reset();
  state_->waiting.clear();
  state_->progress.clear();
}

Status TaskPool::Submit(Task task) {
  State& s = *state_;
  State::Entry entry{std::move(task), std::make_shared<RowCounter>()};
  {
    std::lock_guard lock(s.mu);
    if (s.closed) return Fail(Error::Plain(std::string(kTaskPoolFull)));
    const bool has_slot = s.running < kTaskRunSlots;
    if (!has_slot && s.held && s.waiting.size() >= kTaskQueueRoom) return Fail(Error::Plain(std::string(kTaskPoolFull)));
    s.progress[entry.task.record_id] = entry.rows;
    if (!has_slot) {
      if (!s.held)
        s.held = std::move(entry);
      else
        s.waiting.push_back(std::move(entry));
      return {};
    }
    ++s.running;
  }
  s.Start(std::move(entry));
  return {};
}

std::optional<int64_t> TaskPool::RowsDone(const std::string& record_id) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->progress.find(record_id);
  if (it == state_->progress.end()) return std::nullopt;
  return it->second->Get();
}

TaskPool::Load TaskPool::Now() const {
  std::lock_guard lock(state_->mu);
  return {state_->running, state_->held ? 1u : 0u, state_->waiting.size()};
}

}  // namespace ubff::app
