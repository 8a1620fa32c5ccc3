// The sanitizer build runs coroutines on Boost.Context's ucontext backend, the one that tells
// AddressSanitizer of every stack switch. That backend keeps each thread's current fiber record
// in the compiled Boost.Context library, which Debian builds for the default backend only: the
// record lives here instead. Other builds compile nothing from this file.
#if defined(BOOST_USE_UCONTEXT)

#include <boost/context/fiber.hpp>

#include <cstddef>

namespace boost::context::detail {
namespace {

thread_local fiber_activation_record* current_record = nullptr;
thread_local std::size_t record_users = 0;

}  // namespace

fiber_activation_record_initializer::fiber_activation_record_initializer() noexcept {
  if (record_users++ == 0) current_record = new fiber_activation_record();
}

fiber_activation_record_initializer::~fiber_activation_record_initializer() {
  if (--record_users == 0) {
    delete current_record;
    current_record = nullptr;
  }
}

fiber_activation_record*& fiber_activation_record::current() noexcept {
  thread_local static fiber_activation_record_initializer initializer;
  return current_record;
}

}  // namespace boost::context::detail

#endif
