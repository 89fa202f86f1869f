// The failure a call of the public C++ interface reports, for tests that
// check codes.
#pragma once

#include <gtest/gtest.h>

#include <marbex/marbex.hpp>

namespace marbex::test {

// The code of the marbex::Exception that `f` throws; a test failure when it
// throws none.
template <class F>
ErrorCode codeOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.code();
  }
  ADD_FAILURE() << "no exception";
  return ErrorCode{};
}

}  // namespace marbex::test
