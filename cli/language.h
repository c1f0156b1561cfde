#pragma once
// quorvel-check speaks its user's language: the check library's texts
// (check/messages.h) go through the translator set here.

namespace quorvel::cli {

// Chooses the language of the messages from the user's settings and sets
// the translator; argv0 is the program's own path as it was started.
// Only the messages follow the user's settings: numbers and the results
// keep their one form.
void SpeakTheUsersLanguage(const char* argv0);

}  // namespace quorvel::cli
