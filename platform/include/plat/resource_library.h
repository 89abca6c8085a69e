#pragma once
// Resource libraries that hold numbered texts (the GUI's language libraries).
// On the device they are resource DLLs; here a library is a string-table file
// of Latin-1 text, "<name>.lang", that only holds data and runs no code:
//
//     // comment
//     576 "Lumeno"
//     512 "Text %d is missing"
//
// One entry a line: the number (0 to 65535), blanks, the text between double
// quotes with the escapes \\ \" \n \t. Blank lines and lines beginning with
// "//" are skipped. A file with any other line, or a number given twice, does
// not load. An entry with an empty text counts as absent.
#include <cstddef>
#include <string_view>

namespace plat {

class ResourceLibrary;

// The ending the loader adds to a library name.
constexpr const char* kResourceLibraryExtension = ".lang";
// Where a name without a folder is looked for: the program's folder.
constexpr const char* kResourceLibraryFolder = "NAND Store/MCU";

// Loads the library of that name (device path; a bare name lies in the
// program's folder). Null when it is missing or malformed; the reason goes to
// the debug sink.
ResourceLibrary* loadResourceLibrary(std::string_view name);
// Null is accepted.
void freeResourceLibrary(ResourceLibrary* library);

// Copies text number id into buffer (at most bufferChars - 1 characters and a
// zero) and returns the characters copied; 0 when the library has no such
// text, the library is null or the buffer has no room.
int loadResourceString(const ResourceLibrary* library, unsigned id, wchar_t* buffer, std::size_t bufferChars);

} // namespace plat
