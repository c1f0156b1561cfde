#include "check/interface_request.h"

#include "text/encoding.h"
#include "text/text.h"
#include "web/url.h"

namespace quorvel {

InterfaceRequest RequestFor(const Interface& interface, std::string_view candidate) {
  // Domain names are the same in any letter case, but a service's lists may
  // hold them in lower case only: it is asked in lower case, whatever
  // spelling the pool had (the results still show that spelling).
  const Text domain = ToLower(candidate);
  const Secrets& secrets = interface.secrets;
  InterfaceRequest request;
  request.url = InterfaceUrl(interface, domain);
  request.method = interface.method == RequestMethod::kPost ? kMethodPost : kMethodGet;
  bool secretBesideUrl = false;
  for (const auto& [name, value] : interface.headers) {
    if (!request.headers.empty()) request.headers += "\r\n";
    const std::string filled = secrets.Fill(value);
    secretBesideUrl = secretBesideUrl || secrets.AnyIn(filled);
    request.headers += name + ": " + filled;
  }
  if (interface.method == RequestMethod::kPost) {
    // The body is UTF-8 text, so the candidate goes in as UTF-8 too.
    const std::string body = secrets.Fill(interface.body, GbkToUtf8(domain));
    secretBesideUrl = secretBesideUrl || secrets.AnyIn(secrets.Fill(interface.body, ""));
    request.body.assign(body.begin(), body.end());
  }
  request.sameOriginRedirectsOnly = secretBesideUrl;
  // A key in the URL must not travel on the Referer line: only the origin
  // goes there, as a browser sends it across sites.
  if (secrets.AnyIn(InterfaceUrl(interface, ""))) request.referer = RefererForm::kOrigin;
  return request;
}

MaskedText ServiceHost(const Interface& interface, bool withPort) {
  const RequestAddress address = ParseRequestUrl(InterfaceUrl(interface, ""));
  // Masked as written and again once lower-cased: a secret in the host
  // must not come out in either letter case.
  const MaskedText written = interface.secrets.Mask(address.writtenHost.empty() ? address.host : address.writtenHost);
  MaskedText shown = interface.secrets.Mask(ToLower(written.Str()));
  if (withPort) shown += MaskedText::Ours(":" + std::to_string(address.port));
  return shown;
}

}  // namespace quorvel
