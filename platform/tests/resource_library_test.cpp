/*
 * Tests loading string tables from .lang text files and reading single strings out of them by
 * number. The fixture writes the files under a temporary root named by LUMENO_ROOT, and the
 * library is then found by bare name in the program folder or by a path from the root. A file with
 * one bad line is rejected as a whole, and loading returns null. A library that did load is given
 * back with freeResourceLibrary.
 */
#include "plat/env.h"
#include "plat/resource_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class ResourceLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("lum_reslib_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "NAND Store" / "MCU");
        plat::setEnv("LUMENO_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        plat::unsetEnv("LUMENO_ROOT");
        fs::remove_all(root_);
    }
    // Binary mode and a byte string keep line ends and non-ASCII bytes just as the test wrote
    // them.
    void write(const std::string& relative, const std::string& content) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative, std::ios::binary) << content;
    }
    static std::wstring text(const plat::ResourceLibrary* library, unsigned id, size_t room = 256) {
        // Filled with a character other than zero, so the terminator checks pass only if the call
        // wrote one.
        std::wstring buffer(room, L'#');
        const int count = plat::loadResourceString(library, id, buffer.data(), room);
        if (count == 0) {
            EXPECT_TRUE(room == 0 || buffer[0] == L'\0');
            return L"<none>";
        }
        EXPECT_EQ(buffer[count], L'\0');
        return buffer.substr(0, count);
    }
    fs::path root_;
};

TEST_F(ResourceLibraryTest, BareNameLoadsFromTheProgramFolderWithItsEnding) {
    // Covers what the format accepts: comments, blank lines, spaces before the number, a tab after
    // it, trailing blanks with CR LF, escapes, and a last line without a line end. The byte E9
    // must become the character U+00E9, so bytes are read as Latin-1 and not as UTF-8. 65535 is
    // the highest number allowed.
    write("NAND Store/MCU/resEnglish.lang", "// English\n"
                                            "\n"
                                            "576 \"Lumeno\"\n"
                                            "  512\t\"Text %d is missing\"  \r\n"
                                            "1 \"a \\\"quoted\\\" \\\\ word\\nnext\\tcol\"\n"
                                            "2 \"\"\n"
                                            "65535 \"\xE9t\xE9\"");
    // Lower case and no ending, while the file is resEnglish.lang: the loader adds the ending and
    // ignores case.
    plat::ResourceLibrary* library = plat::loadResourceLibrary("resenglish");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(text(library, 576), L"Lumeno");
    EXPECT_EQ(text(library, 512), L"Text %d is missing");
    EXPECT_EQ(text(library, 1), L"a \"quoted\" \\ word\nnext\tcol");
    EXPECT_EQ(text(library, 2), L"<none>"); // empty counts as absent
    EXPECT_EQ(text(library, 65535), std::wstring(L"\u00E9t\u00E9"));
    EXPECT_EQ(text(library, 3), L"<none>");
    // Cut to the buffer, always terminated.
    EXPECT_EQ(text(library, 576, 4), L"Lum");
    EXPECT_EQ(text(library, 576, 0), L"<none>");
    plat::freeResourceLibrary(library);
}

TEST_F(ResourceLibraryTest, MissingOrMalformedLibrariesDoNotLoad) {
    EXPECT_EQ(plat::loadResourceLibrary("resNone"), nullptr);
    EXPECT_EQ(plat::loadResourceLibrary(""), nullptr);
    EXPECT_EQ(plat::loadResourceLibrary("../resOut"), nullptr);
    // One fault per file. Most rows would be valid with a small change, so a failure points at the
    // single rule that was not enforced.
    const struct {
        const char* content;
    } bad[] = {
        {"576 Lumeno\n"},         // no quotes
        {"576 \"Lumeno\n"},       // not closed
        {"576\"Lumeno\"\n"},      // no blank after the number
        {"x576 \"Lumeno\"\n"},    // not a number
        {"65536 \"Lumeno\"\n"},   // beyond 16 bits
        {"576 \"Lu\" meno\n"},    // text after the quotes
        {"576 \"Lu\\meno\"\n"},   // unknown escape
        {"1 \"a\"\n1 \"b\"\n"},   // number twice
        {"# comment\n1 \"a\"\n"}, // not a comment of this format
    };
    for (const auto& item : bad) {
        // Overwrites the same file each time, so the loader has to read it afresh and not keep an
        // earlier result.
        write("NAND Store/MCU/resBad.lang", item.content);
        plat::ResourceLibrary* library = plat::loadResourceLibrary("resBad");
        EXPECT_EQ(library, nullptr) << item.content;
        // Normally gets null here, which is accepted. It matters only if a bad file did load.
        plat::freeResourceLibrary(library);
    }
}

TEST_F(ResourceLibraryTest, PathNameAndNullLibrary) {
    write("Lang/resOther.lang", "7 \"seven\"\n");
    // A name with separators is taken from the root, not from the program folder, and still gets
    // the ending added.
    plat::ResourceLibrary* library = plat::loadResourceLibrary("\\Lang\\resOther");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(text(library, 7), L"seven");
    plat::freeResourceLibrary(library);
    // Without a library there are no strings: the call returns 0 and terminates the buffer.
    EXPECT_EQ(text(nullptr, 7), L"<none>");
    plat::freeResourceLibrary(nullptr);
}

} // namespace
