/*
 * Spreads n calls over several coroutines that draw their indexes from one shared counter, while
 * the caller waits for the last of them to leave. Without a runtime, or with nothing to overlap,
 * the calls run in the caller itself.
 */
#include "bulk/overlap.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "rt/runtime.h"

namespace ubff::bulk {

void RunOverlapped(const app::Ctx& ctx, std::size_t n, std::size_t width,
                   const std::function<void(const app::Ctx& ctx, std::size_t i)>& work) {
  rt::Runtime* runtime = ctx.fiber().runtime();
  // A width of 0 also ends up here, so the items still run.
  if (runtime == nullptr || n <= 1 || width <= 1) {
    for (std::size_t i = 0; i < n; ++i) work(ctx, i);
    return;
  }
  struct Shared {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> workers;
    rt::Pending<bool> done;
  };
  // Never more workers than items: 3 items with a width of 8 start 3, 10 items with a width of 4
  // start 4.
  const std::size_t workers = std::min(n, width);
  // Shared ownership, because the last worker may still be inside Settle when the caller wakes and
  // returns.
  auto shared = std::make_shared<Shared>();
  // Set before the first Spawn; a count raised along the way could reach zero while workers were
  // still to be started.
  shared->workers = workers;
  // `work` and the caller's context stay alive: the caller waits below for every worker.
  for (std::size_t w = 0; w < workers; ++w) {
    runtime->Spawn(
        "overlapped lookups",
        [shared, n, &work, &ctx](const rt::Fiber& fiber) {
          // Counts the worker out however the lambda is left; the one that brings the count to
          // zero wakes the caller.
          struct Leave {
            Shared& s;
            ~Leave() {
              if (--s.workers == 0) s.done.Settle(true);
            }
          } leave{*shared};
          http::RequestContext own = ctx.rc;
          own.fiber = fiber.WithAbandon(ctx.fiber().abandoned());
          const app::Ctx wctx{ctx.svc, own, ctx.log, ctx.headers};
          // Each increment hands out an index once. A slow item holds up only its own worker,
          // while the others take the rest.
          for (std::size_t i = shared->next++; i < n; i = shared->next++) work(wctx, i);
        },
        ctx.fiber().deadline());
  }
  shared->done.Await(ctx.fiber());
}

}  // namespace ubff::bulk
