// Tests set up states that no input reaches (a table's slots planted, a
// mixer's scores chosen) through test::Peer, which only the tests define;
// the model's own code never names it.
#pragma once

namespace marbex::test {
struct Peer;
}  // namespace marbex::test
