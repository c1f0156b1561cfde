#pragma once
// A name resolver that never answers for one host name, for tests of what
// happens while a lookup hangs. The test program's own getaddrinfo stands in
// front of the C library's (the executable's definition wins over the shared
// library's), so libcurl's lookup threads call it: a lookup of
// kHangingHost blocks until ReleaseHangingLookups or a long safety bound,
// then fails; every other name is resolved as usual.
//
// Link hanging_resolver.cpp into the test executable itself.

namespace quorvel::testing {

inline constexpr const char* kHangingHost = "lookup-never-answers.test";

// Lookups of kHangingHost now blocked.
int HangingLookups();

// Lets every blocked lookup fail at once and waits until they have; later
// lookups hang again.
void ReleaseHangingLookups();

}  // namespace quorvel::testing
