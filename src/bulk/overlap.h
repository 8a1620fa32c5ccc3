// Independent lookups that may overlap: work(ctx, i) for every i below n, on up to `width`
// coroutines of the caller's runtime at once, each with a context of its own (a copy of the
// caller's, with its deadline and its abandonment). Returns when all are done; the caller keeps
// whatever `work` writes (slot i for item i keeps results in order). On a plain thread the items
// run one after the other, in place.
#pragma once

#include <cstddef>
#include <functional>

#include "app/ctx.h"

namespace ubff::bulk {

void RunOverlapped(const app::Ctx& ctx, std::size_t n, std::size_t width,
                   const std::function<void(const app::Ctx& ctx, std::size_t i)>& work);

}  // namespace ubff::bulk
