// Allocation sweeps: a run repeated with allocation 0, 1, 2, ... of it refused (that one alone,
// or every one from it on), each time on a fresh host, until a run in which nothing was refused
// shows that every allocation of the run has had its turn.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "test_host.h"

namespace testhost {

enum class Refusal {
  onlyThisCall, // allocation k is refused, the others are granted
  fromThisCall, // allocation k and every later one are refused
};

// `run(host, arm)` does one run on `host`, calling `arm()` where the counted allocations begin
// (after the setup that is not under test). Returns the number of runs that had a refusal.
inline int64_t
sweepAllocations(Refusal refusal,
                 const std::function<void(TestHost &, const std::function<void()> &)> &run,
                 int64_t limit = 100000) {
  for (int64_t k = 0; k < limit; ++k) {
    SCOPED_TRACE(testing::Message()
                 << (refusal == Refusal::onlyThisCall ? "allocation " : "allocations from ") << k
                 << " refused");
    TestHost host;
    const auto arm = [&host, k, refusal] {
      if (refusal == Refusal::onlyThisCall) {
        host.failOneAllocation(k);
      } else {
        host.failAllocationsAfter(k);
      }
    };
    run(host, arm);
    if (host.refusedCount() == 0 || testing::Test::HasFatalFailure()) {
      return k;
    }
  }
  ADD_FAILURE() << "the sweep did not end within " << limit << " runs";
  return limit;
}

} // namespace testhost
