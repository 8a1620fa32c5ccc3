// One TCP connection to a Redis server, with hiredis' reader for what comes back: what a Link and
// the sentinels' subscription both dial. A reconnect makes a new one rather than reusing the
// socket, so that a handler of the old one sees it is stale and a write still under way cannot
// go on over the new socket.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <hiredis/hiredis.h>

#include <memory>
#include <new>
#include <string>

#include "rt/asio_runtime.h"

namespace ubff::redis {

struct Socket {
  explicit Socket(const rt::Executor& strand)
      : socket(strand), resolver(strand), reader(redisReaderCreate(), redisReaderFree) {
    if (!reader) throw std::bad_alloc();
  }
  boost::asio::ip::tcp::socket socket;
  boost::asio::ip::tcp::resolver resolver;
  std::unique_ptr<redisReader, decltype(&redisReaderFree)> reader;
  std::string out;  // what the write under way sends
};

}  // namespace ubff::redis
