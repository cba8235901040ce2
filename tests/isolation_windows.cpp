#include "isolation.h"

struct TestIsolation::State {};

TestIsolation::TestIsolation() {}
TestIsolation::~TestIsolation() = default;
