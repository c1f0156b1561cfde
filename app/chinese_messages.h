#pragma once
// The window speaks Chinese whatever the user's locale: the texts of the
// check library (check/messages.h), such as the faults of the interfaces
// file shown at start, are translated with the Chinese catalogue the
// program carries in itself.

namespace quorvel {

// Sets the process's translator to the built-in Chinese catalogue.
void InstallChineseMessages();

}  // namespace quorvel
