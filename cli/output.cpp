#include "cli/output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "text/encoding.h"

namespace quorvel::cli {
namespace {

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string Utf8Domain(std::string_view gbk) {
  // Nearly every candidate is plain ASCII, which reads the same in both.
  return IsAscii(gbk) ? std::string(gbk) : GbkToUtf8(gbk);
}

std::string JsonString(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out.push_back('"');
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          static const char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string TsvField(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string ResultLine(std::string_view domainGbk, const QueryResult& result, OutputFormat format,
                       ResultSource source) {
  const bool stored = source == ResultSource::kStore;
  switch (format) {
    case OutputFormat::kPlain:
      return result.verdict == Verdict::kNormal ? Utf8Domain(domainGbk) + "\n" : std::string();
    case OutputFormat::kTsv:
      return TsvField(Utf8Domain(domainGbk)) + "\t" + std::string(VerdictName(result.verdict)) +
             "\t" + std::string(FailureReasonName(result.reason)) + (stored ? "\tstore\n" : "\n");
    case OutputFormat::kJsonl:
      return "{\"domain\":" + JsonString(Utf8Domain(domainGbk)) + ",\"verdict\":\"" +
             std::string(VerdictName(result.verdict)) + "\",\"reason\":\"" +
             std::string(FailureReasonName(result.reason)) + "\",\"status\":" +
             (result.status > 0 ? std::to_string(result.status) : std::string("null")) +
             ",\"ms\":" + std::to_string(result.elapsed.count()) + (stored ? ",\"source\":\"store\"}\n" : "}\n");
  }
  return {};
}

void LineSink::Flush() {
  if (pending_.empty()) return;
  // Straight to the descriptor, past the stream's buffer: a stop signal
  // that arrives while a write waits for a full pipe interrupts it (the
  // handler has no SA_RESTART, so that a read of the pool returns), and a
  // stream would take that for an error and drop the rest. Here the write
  // goes on where it stopped.
  if (ok_ && std::fflush(file_) != 0) ok_ = false;
  const int fd = ::fileno(file_);
  std::string_view rest = pending_;
  while (ok_ && !rest.empty()) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written > 0) {
      rest.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      ok_ = false;
    }
  }
  pending_.clear();
}

void WriteCandidateText(std::string_view candidateText, LineSink& sink) {
  // A piece ends after a CR LF, never inside a double-byte character (its
  // second byte is never CR or LF); ASCII pieces need no conversion.
  constexpr std::size_t kPiece = 1 << 20;
  std::string piece;
  while (!candidateText.empty()) {
    std::size_t end = candidateText.size();
    if (end > kPiece) {
      const std::size_t lineEnd = candidateText.find('\n', kPiece);
      end = lineEnd == std::string_view::npos ? candidateText.size() : lineEnd + 1;
    }
    const std::string_view gbk = candidateText.substr(0, end);
    candidateText.remove_prefix(end);
    const std::string utf8 = IsAscii(gbk) ? std::string() : GbkToUtf8(gbk);
    const std::string_view text = utf8.empty() ? gbk : std::string_view(utf8);
    piece.clear();
    piece.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      piece.push_back(text[i]);
    }
    sink.Add(piece);
  }
}

}  // namespace quorvel::cli
