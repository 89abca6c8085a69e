#pragma once
// The operator file: one operator name per line, each ended by "\n", one byte
// a character (the low byte of each window character). GUI thread.
#include <string>
#include <vector>

// The names in file order up to the end of the file or the first empty line;
// empty when the file is missing or unreadable. Lines of any length.
std::vector<std::wstring> readOperatorFile(const char* name);

// Replaces the file: every non-empty name of the list in order, then the
// operator of this run, each followed by "\n". False when it could not be
// written (the old file is then left as it was).
bool writeOperatorFile(const char* name, const std::vector<std::wstring>& list, const std::wstring& current);
