#include "check/verdict_recording.h"

#include <algorithm>
#include <utility>

#include "check/messages.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

// How often the log is made durable while verdicts come in: a power cut
// loses at most about this much of a run (a program killed loses only the
// batch being written).
constexpr std::chrono::seconds kCheckpointEvery{1};

// Each commit of a batch costs the same few page writes however few rows
// it holds, and a fast service settles thousands of candidates a second: a
// batch is committed at most this often, so such a run writes a hundred
// rows at a time instead of two or three. A program killed loses at most
// the verdicts of this moment; a slow service's answers, which come further
// apart, are still written one by one as they come.
constexpr std::chrono::milliseconds kCommitGap{10};
// Rows enough for a batch that need not wait out the gap.
constexpr std::size_t kBatchEnough = 512;

// A batch's room is kept for the next one up to this many rows; a batch
// that piled up beyond it (the disk was slow for a moment) gives its room
// back, so a long watch does not keep the largest batch it ever wrote.
constexpr std::size_t kBatchRoomKept = 1024;

std::optional<store::StoredVerdict> StoredVerdictOf(Verdict verdict) {
  switch (verdict) {
    case Verdict::kNormal: return store::StoredVerdict::kNormal;
    case Verdict::kBlocked: return store::StoredVerdict::kBlocked;
    case Verdict::kFailed: return store::StoredVerdict::kFailed;
    case Verdict::kUnchecked:
    case Verdict::kSkipped: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string StoredDomain(std::string_view candidate) {
  const bool ascii = std::all_of(candidate.begin(), candidate.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? std::string(candidate) : GbkToUtf8(candidate);
}

std::vector<signed char> StoredVerdicts(VerdictRecorder& recorder, std::string_view interfaceName,
                                        const std::vector<std::string_view>& candidates,
                                        std::chrono::milliseconds maxAge) {
  const store::TimeMs oldest = store::NowMs() - maxAge.count();
  std::vector<signed char> stored(candidates.size(), -1);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::optional<store::Latest> latest = recorder.LatestFor(interfaceName, candidates[i]);
    if (latest && latest->checked >= oldest) stored[i] = static_cast<signed char>(latest->verdict);
  }
  return stored;
}

std::unique_ptr<VerdictRecorder> VerdictRecorder::Open(const std::string& path, std::vector<std::string>* notices) {
  store::VerdictStore::Opened opened = store::VerdictStore::Open(path);
  using Problem = store::VerdictStore::Problem;
  switch (opened.problem) {
    case Problem::kNone: break;
    case Problem::kMovedAside:
      notices->push_back(Fill(Tr("the verdict store {1} was damaged ({2}); it was moved to {3} and a new one started"),
                              {path, opened.detail, opened.movedTo}));
      break;
    case Problem::kUnwritable:
      notices->push_back(
          Fill(Tr("cannot use the verdict store {1} ({2}); this run is not recorded"), {path, opened.detail}));
      break;
    case Problem::kNewer:
      notices->push_back(Fill(
          Tr("the verdict store {1} was written by a later version of Quorvel; it is left alone and this run is not "
             "recorded"),
          {path}));
      break;
  }
  if (!opened.store) return nullptr;
  return std::unique_ptr<VerdictRecorder>(new VerdictRecorder(path, std::move(opened.store)));
}

VerdictRecorder::VerdictRecorder(std::string path, std::unique_ptr<store::VerdictStore> store)
    : path_(std::move(path)), store_(std::move(store)), writer_([this] { WriteLoop(); }) {}

VerdictRecorder::~VerdictRecorder() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  writer_.join();
}

void VerdictRecorder::Record(std::string_view interfaceName, std::string_view candidate, const QueryResult& result,
                             const MaskedText& quote) {
  const std::optional<store::StoredVerdict> verdict = StoredVerdictOf(result.verdict);
  if (!verdict) return;
  const std::string domain = StoredDomain(candidate);
  store::VerdictRow row{.time = store::NowMs(),
                        .interface = std::string(interfaceName),
                        .domain = domain,
                        .spelt = domain,
                        .verdict = *verdict,
                        .reason = std::string(FailureReasonName(result.reason)),
                        .status = result.status,
                        .ms = result.elapsed.count(),
                        .quote = quote.Str(),
                        .alert = alerting_};
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (failed_) return;
    queue_.push_back(std::move(row));
    // The writer waits for a first row, then for a batch's worth or the
    // end of the gap: only those two wake it.
    wake = queue_.size() == 1 || queue_.size() == kBatchEnough;
  }
  if (wake) wake_.notify_one();
}

void VerdictRecorder::Drain() {
  std::unique_lock lock(mutex_);
  written_.wait(lock, [&] { return (queue_.empty() && !writing_) || failed_; });
}

void VerdictRecorder::WriteLoop() {
  auto lastCheckpoint = std::chrono::steady_clock::now();
  auto lastCommit = lastCheckpoint - kCommitGap;
  std::vector<store::VerdictRow> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      writing_ = false;
      written_.notify_all();
      wake_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;  // closing, and everything is written
      wake_.wait_until(lock, lastCommit + kCommitGap,
                       [&] { return closing_ || queue_.size() >= kBatchEnough; });
      batch.swap(queue_);
      writing_ = true;
    }
    std::vector<store::Change> changes;
    std::optional<std::string> failure;
    try {
      std::lock_guard storeLock(storeMutex_);
      changes = store_->Record(batch);
      const auto now = std::chrono::steady_clock::now();
      lastCommit = now;
      if (now - lastCheckpoint >= kCheckpointEvery) {
        lastCheckpoint = now;
        store_->Checkpoint();
      }
    } catch (const std::exception& error) {
      failure = Fill(Tr("cannot write to the verdict store {1} ({2}); the rest of this run is not recorded"),
                     {path_, error.what()});
    }
    batch.clear();
    // (Assigning {} would keep the room: it takes an empty list.)
    if (batch.capacity() > kBatchRoomKept) std::vector<store::VerdictRow>().swap(batch);
    std::lock_guard lock(mutex_);
    changes_.insert(changes_.end(), changes.begin(), changes.end());
    if (failure) {
      failed_ = true;
      queue_.clear();
      notices_.push_back(*failure);
    }
  }
}

std::vector<store::Change> VerdictRecorder::TakeChanges() {
  std::lock_guard lock(mutex_);
  return std::exchange(changes_, {});
}

std::vector<std::string> VerdictRecorder::TakeNotices() {
  std::lock_guard lock(mutex_);
  return std::exchange(notices_, {});
}

std::optional<store::Latest> VerdictRecorder::LatestFor(std::string_view interfaceName, std::string_view candidate) {
  {
    std::lock_guard lock(mutex_);
    if (failed_) return std::nullopt;
  }
  try {
    std::lock_guard storeLock(storeMutex_);
    return store_->LatestFor(interfaceName, StoredDomain(candidate));
  } catch (const std::exception&) {
    // A store that cannot be read gives no saved verdicts; the candidate is asked.
    return std::nullopt;
  }
}

}  // namespace quorvel
