#pragma once
// The host end of a SOCK_SEQPACKET socket pair that a filter built on the
// client library talks to in this process: one message per read or write, as
// the real host sees them. Replies are queued before the filter asks, so each
// of its single reads finds exactly the message meant for it.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "filterclient/filterclient.h"

namespace testing_support {

struct SocketHost {
  int filterEnd = -1;
  int hostEnd = -1;
  filterclient::Channel saved = filterclient::channel;

  SocketHost() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) throw std::runtime_error("socketpair");
    filterEnd = fds[0];
    hostEnd = fds[1];
    filterclient::channel = {filterEnd, filterEnd};
  }
  ~SocketHost() {
    filterclient::channel = saved;
    ::close(filterEnd);
    ::close(hostEnd);
  }
  SocketHost(const SocketHost&) = delete;
  SocketHost& operator=(const SocketHost&) = delete;

  void reply(const std::string& text) const {
    ASSERT_EQ(::send(hostEnd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  }
  // Every message the filter has written so far.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(hostEnd, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0) out.emplace_back(buffer, std::size_t(n));
    return out;
  }
};

}  // namespace testing_support
