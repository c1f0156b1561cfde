#pragma once
// The one request model: what goes on the wire for one candidate of one
// interface. The query engine, quorvel-check --probe and the start-up
// check all take their request from RequestFor, so a key such as method,
// headers or body means the same in each, with a prefix or a url alike.

#include <string_view>

#include "check/interfaces.h"
#include "check/secrets.h"
#include "text/text.h"
#include "web/fetch.h"

namespace quorvel {

// The URL (InterfaceUrl), the method, the header lines and the body (POST
// only, with the candidate put in as UTF-8), every ${NAME} filled in. When
// the URL holds a secret, the Referer line names only the URL's origin.
// When a header line or the body holds one, a redirect to another origin is
// not followed: the client would carry that line or body to wherever the
// service points, so such a redirect is the answer (a failure, 3xx).
struct InterfaceRequest {
  Text url;
  bool sameOriginRedirectsOnly = false;
  RefererForm referer = RefererForm::kUrl;
  int method = kMethodGet;
  Text headers;  // "\r\n"-joined lines
  ByteSet body;
};
InterfaceRequest RequestFor(const Interface& interface, std::string_view domain);

// The host of the interface's address as the user may see it: the host as
// written in the address, secrets masked, then in lower case; with port,
// followed by ":" and the port (the scheme's own spelt out too). An IPv6
// address keeps its brackets: "[::1]:8080".
MaskedText ServiceHost(const Interface& interface, bool withPort);

}  // namespace quorvel
