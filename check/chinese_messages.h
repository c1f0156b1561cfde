#pragma once
// The Chinese catalogue (po/zh_CN.po) compiled into the program itself, for
// a program that speaks Chinese without reading a catalogue file: the window
// always (the faults of the interfaces file shown at start, say), and
// quorvel-check on Windows when its user's language is Chinese.

namespace quorvel {

// Sets the process's translator to the built-in Chinese catalogue.
void InstallChineseMessages();

}  // namespace quorvel
