#include "web/fetch_batch.h"

#include "web/transfer.h"

namespace quorvel {

struct FetchBatch::Impl {
  internal::Driver driver;
};

FetchBatch::FetchBatch() : impl_(std::make_unique<Impl>()) {}
FetchBatch::~FetchBatch() = default;

void FetchBatch::Start(std::uint64_t tag, std::string_view url, const FetchLimits& limits, RefererForm referer) {
  impl_->driver.Add(tag, internal::PrepareGet(url, nullptr, referer), limits);
}

std::vector<FetchDone> FetchBatch::Poll(std::chrono::milliseconds maxWait) {
  std::vector<FetchDone> done;
  for (internal::Finished& f : impl_->driver.Poll(maxWait)) {
    FetchDone d;
    d.tag = f.tag;
    d.outcome = f.outcome;
    // Only a whole answer is handed on; a read that broke off is a failure.
    if (f.outcome.failure == FetchFailure::kNone) d.body = std::move(f.body);
    d.responseHeaders = std::move(f.responseHeaders);
    done.push_back(std::move(d));
  }
  return done;
}

void FetchBatch::CancelAll() { impl_->driver.CancelAll(); }

std::size_t FetchBatch::InFlight() const { return impl_->driver.Count(); }

}  // namespace quorvel
