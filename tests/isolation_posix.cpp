#include "isolation.h"

#include "support.h"

struct TestIsolation::State {
  testsupport::TempPrefix prefix;
};

TestIsolation::TestIsolation() : state_(new State) {}
TestIsolation::~TestIsolation() = default;
