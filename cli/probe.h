#pragma once
// quorvel-check --probe: one query about one domain, shown in full, so that
// a user writing an interface sees what went out, what came back and which
// rule decided. Secrets are shown as "***" everywhere.

#include <cstdio>
#include <string_view>

#include "check/interfaces.h"

namespace quorvel::cli {

// Sends the interface's request for domain (code page 936, as a candidate)
// and writes to out: the request (method, URL, header lines, body), the
// answer (status line, header lines, the first 2 KiB of the body decoded
// with the interface's encoding) and the verdict with the rule that decided.
// Returns 0 when the answer gave a verdict (normal or blocked), else 1.
int RunProbe(const Interface& interface, std::string_view domain, std::FILE* out);

}  // namespace quorvel::cli
