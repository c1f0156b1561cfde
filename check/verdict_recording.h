#pragma once
// The check run's side of the verdict store (store/verdict_store.h): opens
// the store for a run, takes each settled candidate as it settles
// (QueryCallbacks::onSettled) and writes it from a thread of its own, so
// the queries never wait for the disk; what piled up while one transaction
// was written goes into the next, so the store keeps up with any pace of
// answers and a killed program loses only the last few. It also words what
// went wrong with the store for the user, once. A store that cannot be
// used never stops a run: the run goes on unrecorded.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "check/query_engine.h"
#include "store/verdict_store.h"

namespace quorvel {

class VerdictRecorder {
 public:
  // Opens the store at path (UTF-8). What the user is to be told (a damaged
  // file moved aside, a store that cannot be used) is appended to *notices.
  // Null when the run goes without a store.
  static std::unique_ptr<VerdictRecorder> Open(const std::string& path, std::vector<std::string>* notices);
  // Writes what is queued first.
  ~VerdictRecorder();
  VerdictRecorder(const VerdictRecorder&) = delete;
  VerdictRecorder& operator=(const VerdictRecorder&) = delete;

  // Queues a settled candidate (code page 936) asked of interfaceName:
  // normal, blocked and failed verdicts; unchecked and skipped ones are not
  // verdicts and are left out. quote is the start of the answer with the
  // secrets already masked (AnswerQuote). Returns at once.
  void Record(std::string_view interfaceName, std::string_view candidate, const QueryResult& result,
              const MaskedText& quote);
  // Waits until everything queued so far is written (or the store failed).
  void Drain();

  // The changes written since the last call, in the order they were found.
  std::vector<store::Change> TakeChanges();
  // What the user is to be told since the last call (a store that failed
  // mid-run: once).
  std::vector<std::string> TakeNotices();

  // The last normal or blocked verdict of candidate (code page 936) from
  // interfaceName, when the store has one and is working.
  std::optional<store::Latest> LatestFor(std::string_view interfaceName, std::string_view candidate);

  // Whether changes recorded from now on wait for an alert (the run has a
  // notify target).
  void SetAlerting(bool alerting) { alerting_ = alerting; }

  const std::string& Path() const { return path_; }
  // The store itself, for reading, once the queue is drained (Drain).
  store::VerdictStore& Store() { return *store_; }

 private:
  VerdictRecorder(std::string path, std::unique_ptr<store::VerdictStore> store);
  void WriteLoop();

  const std::string path_;
  std::atomic<bool> alerting_{false};
  std::unique_ptr<store::VerdictStore> store_;
  std::mutex storeMutex_;  // one connection, used by the writer and LatestFor

  std::mutex mutex_;  // guards what follows
  std::condition_variable wake_, written_;
  std::vector<store::VerdictRow> queue_;
  bool writing_ = false;
  bool closing_ = false;
  bool failed_ = false;
  std::vector<store::Change> changes_;
  std::vector<std::string> notices_;
  std::thread writer_;
};

// For each candidate (code page 936), the verdict the store holds from
// interfaceName when its last normal or blocked one is younger than maxAge
// (a StoredVerdict as a number), else -1: ask.
std::vector<signed char> StoredVerdicts(VerdictRecorder& recorder, std::string_view interfaceName,
                                        const std::vector<std::string_view>& candidates,
                                        std::chrono::milliseconds maxAge);

// A candidate (code page 936) as the store keeps it: UTF-8.
std::string StoredDomain(std::string_view candidate);

}  // namespace quorvel
