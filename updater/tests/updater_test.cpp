// The updater on temporary device and medium roots, with a stand-in for the
// instrument program that writes a marker file when it runs.
#include "UpdDescription.h"
#include "update_bench.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The [Directories] section of a sound description, with some values changed.
std::string directories(const std::map<std::string, std::string>& changes = {}) {
    // The values stand as they are written in the description, quotes included. Both roots end in
    // a separator because the updater appends names directly: "NAND Store/MCU" without it would
    // give "NAND Store/MCULumeno".
    std::map<std::string, std::string> values = {{"SrcRoot", "\"\\Hard Disk\\Update\\\""},
                                                 {"DestRoot", "\"NAND Store/MCU/\""},
                                                 {"IniFolder", "IniFiles"},
                                                 {"ProcFolder", "\"Process Files\""},
                                                 {"ResultFolder", "Result"},
                                                 {"RunNrFolder", "RunNr"}};
    // A change replaces a default or adds a new key, and has to bring its own quotes where the
    // text needs them.
    for (const auto& [key, value] : changes) {
        values[key] = value;
    }
    std::string section = "[Directories]\n";
    // The map writes the keys in alphabetical order, DestRoot first and SrcRoot last. The updater
    // logs SrcRoot first, so its reading does not depend on the order in the text.
    for (const auto& [key, value] : values) {
        section += key + "=" + value + "\n";
    }
    // The section ends with a line break, so a test can append its next section header directly.
    // Flags for [Initializations] have to come before this text, or they would fall into
    // [Directories].
    return section;
}

const std::string kDirectories = directories();

bool isExecutable(const fs::path& file) {
    return (fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

bool isWritable(const fs::path& file) {
    return (fs::status(file).permissions() & fs::perms::owner_write) != fs::perms::none;
}

// A set makes the comparison independent of the order in which the file system lists its entries.
// Subfolders count as names too, but their contents do not.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(Updater, FullUpdateInstallsTheNamedFilesAndStartsTheNewProgram) {
    CollectedChecks checks;
    UpdateBench bench;
    // The run number is asked for and the results are not, so one run shows both a file replaced
    // and a file left alone.
    bench.writeMedium("update.ini", "[Initializations]\nCopyRunNr=1\nCopyResult=0\n" + kDirectories +
                                        "[Applications]\nApp0=Lumeno\n"
                                        "[IniFiles]\nIni0=Lid.ini\nIni1=Wash.ini\n"
                                        "[ProcessFiles]\nProc0=R1.0\n");
    bench.installProgram(bench.medium() / "Lumeno");
    bench.writeMedium("IniFiles/Lid.ini", "[Initializations]\nnew lid\n");
    bench.writeMedium("IniFiles/Wash.ini", "new wash");
    bench.writeMedium("Process Files/R1.0", "[Common]\nProcessReleaseName=R1.1\n");
    bench.writeMedium("RunNr/RunNr.txt", "1234");
    bench.writeMedium("Result/LumResult.txt", "results of the medium");
    // The instrument's own files: a read-only ini file, its run number under
    // the name it uses itself, its results.
    bench.writeTree("IniFiles/Wash.ini", "old wash, a longer text than the new one");
    // Without write permission on the old file, an update that simply opened it for writing could
    // be refused.
    fs::permissions(bench.tree() / "IniFiles/Wash.ini", fs::perms::owner_read | fs::perms::group_read);
    bench.writeTree("RunNr/Runnr.txt", "17");
    bench.writeTree("Result/LumResult.txt", "our results");

    ASSERT_EQ(bench.run(), 0);

    EXPECT_EQ(bench.readTree("IniFiles/Lid.ini"), "[Initializations]\nnew lid\n");
    // The old text was longer, so writing over it in place without shortening the file would leave
    // its tail behind the new words.
    EXPECT_EQ(bench.readTree("IniFiles/Wash.ini"), "new wash");
    EXPECT_TRUE(isWritable(bench.tree() / "IniFiles/Wash.ini"));
    EXPECT_EQ(bench.readTree("Process Files/R1.0"), "[Common]\nProcessReleaseName=R1.1\n");
    EXPECT_EQ(bench.readTree("RunNr/Runnr.txt"), "1234");
    // The medium says RunNr.txt and the instrument Runnr.txt. On a file system that tells the
    // cases apart, a plain copy would leave two files, with the instrument's own still at 17.
    EXPECT_EQ(namesIn(bench.tree() / "RunNr"), std::set<std::string>{"Runnr.txt"});
    EXPECT_EQ(bench.readTree("Result/LumResult.txt"), "our results");
    EXPECT_TRUE(isExecutable(bench.tree() / "Lumeno"));
    // Log is named nowhere in the description and Result received no file, yet both folders have
    // to exist after an update.
    for (const char* folder : {"Result", "Process Files", "RunNr", "Log", "IniFiles"}) {
        EXPECT_TRUE(fs::is_directory(bench.tree() / folder)) << folder;
    }
    // The started program runs on its own after the updater has ended, so the test waits for its
    // marker. The path in it shows that the copy in the tree ran, not the one on the medium.
    EXPECT_EQ(waitForStartedMarker(bench.root())["program"], (bench.tree() / "Lumeno").string());

    // The list is the whole log, so an extra probe or an error line would fail the comparison.
    // CopyRunNr=1 is logged, while CopyResult=0 leaves no line.
    const std::vector<std::string> expected = {
        "trInitialise",
        "trFoundUSB",
        "trReadConfig",
        "Using configfile 'update.ini'",
        "Reading parameter 'CopyRunNr' = 1",
        "Reading parameter 'SrcRoot' = \\Hard Disk\\Update\\",
        "Reading parameter 'DestRoot' = NAND Store/MCU/",
        "Reading parameter 'IniFolder' = IniFiles",
        "Reading parameter 'ProcFolder' = Process Files",
        "Reading parameter 'ResultFolder' = Result",
        "Reading parameter 'RunNrFolder' = RunNr",
        "trCreateDirectories",
        "trStartApp",
        "trFinished",
        "trExit",
    };
    EXPECT_EQ(bench.logTexts(), expected);
    EXPECT_TRUE(checks.take().empty()) << "unhandled events or failed checks";
}

// The run number and the results are copied only when the description asks.
TEST(Updater, RunNumberAndResultsOnlyWhenAsked) {
    // Any whole number but 0 asks for the copy, so 7 and -1 count as yes. A quoted " +1 " is still
    // a number despite its spaces and sign, while "1O" ends in a letter, and 0.5 and yes are no
    // whole numbers.
    struct Case {
        const char* flags;
        bool runNr, result;
    } cases[] = {
        {"", false, false},
        {"CopyRunNr=0\nCopyResult=0\n", false, false},
        {"CopyRunNr=1\n", true, false},
        {"CopyResult=7\n", false, true},
        {"CopyRunNr=-1\nCopyResult=1\n", true, true},
        // No whole number: missing, so nothing is copied over the instrument's own.
        {"CopyRunNr=1O\nCopyResult=0.5\n", false, false},
        {"CopyRunNr=\" +1 \"\nCopyResult=yes\n", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        UpdateBench bench;
        bench.writeMedium("update.ini", std::string("[Initializations]\n") + c.flags + kDirectories);
        bench.writeMedium("RunNr/RunNr.txt", "1234");
        bench.writeMedium("Result/LumResult.txt", "medium");
        bench.writeTree("RunNr/RunNr.txt", "17");
        bench.writeTree("Result/LumResult.txt", "ours");
        // These descriptions name no application, so the program to start must already be in the
        // tree and executable. Without it the run would end with 1 whatever the flags did.
        bench.installProgram(bench.tree() / "Lumeno");
        fs::permissions(bench.tree() / "Lumeno", fs::perms::owner_exec, fs::perm_options::add);

        EXPECT_EQ(bench.run(), 0);
        EXPECT_EQ(bench.readTree("RunNr/RunNr.txt"), c.runNr ? "1234" : "17");
        EXPECT_EQ(bench.readTree("Result/LumResult.txt"), c.result ? "medium" : "ours");
    }
}

// Without a medium, or with a description that cannot be read, the probes
// are given up after their count and the installed program is started.
TEST(Updater, NoReadableDescriptionStartsTheInstalledProgramAfterTheProbes) {
    // The preparations capture nothing, so they convert to plain function pointers. Each leaves a
    // different obstacle where update.ini is looked for, and all must end in the same log.
    struct Case {
        const char* what;
        void (*prepare)(const UpdateBench&);
    } cases[] = {
        {"no medium", [](const UpdateBench&) {}},
        {"medium without a description", [](const UpdateBench& b) { fs::create_directories(b.medium()); }},
        {"a folder in its place",
         [](const UpdateBench& b) { fs::create_directories(b.medium() / "update.ini"); }},
        {"a link to itself",
         [](const UpdateBench& b) {
             // The name exists in the folder, but following the link leads back to itself and
             // never reaches a file.
             fs::create_directories(b.medium());
             fs::create_symlink(b.medium() / "update.ini", b.medium() / "update.ini");
         }},
        {"a FIFO in its place",
         [](const UpdateBench& b) {
             // Opening a FIFO for reading normally blocks until a writer appears, and none does
             // here. An updater stuck in that call would be ended by the bench's watchdog, and
             // run() would return -1.
             fs::create_directories(b.medium());
             ASSERT_EQ(::mkfifo((b.medium() / "update.ini").c_str(), 0644), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CollectedChecks checks;
        UpdateBench bench;
        c.prepare(bench);
        bench.installProgram(bench.tree() / "Lumeno");
        fs::permissions(bench.tree() / "Lumeno", fs::perms::owner_exec, fs::perm_options::add);

        ASSERT_EQ(bench.run(), 0);
        // fastProbes sets maxFailedProbes to 3, and four probes are logged: the updater gives up
        // when the failures exceed the limit, not when they reach it. trReadConfig and
        // trCreateDirectories are absent because no description was read.
        const std::vector<std::string> expected = {"trInitialise", "trFoundUSB", "trFoundUSB", "trFoundUSB",
                                                   "trFoundUSB",   "trStartApp", "trFinished", "trExit"};
        EXPECT_EQ(bench.logTexts(), expected);
        EXPECT_FALSE(waitForStartedMarker(bench.root()).empty()) << "the program was not started";
        EXPECT_FALSE(fs::exists(bench.tree() / "Result")) << "folders made without an update";
        EXPECT_TRUE(checks.take().empty());
    }
}

// A missing or empty DestRoot keeps the built-in tree.
TEST(Updater, DestinationRootDefaultsToTheDeviceTree) {
    // The four forms are no key at all, nothing after the equals sign, a pair of quotes with
    // nothing between, and a value that is only a comment.
    for (const char* destRoot : {"", "DestRoot=\n", "DestRoot=\"\"\n", "DestRoot = // none\n"}) {
        SCOPED_TRACE(destRoot);
        UpdateBench bench;
        // Each form is empty or ends with a line break, so IniFolder starts on a line of its own.
        bench.writeMedium("update.ini", std::string("[Directories]\nSrcRoot=\"\\Hard Disk\\Update\\\"\n") +
                                            destRoot + "IniFolder=IniFiles\n[IniFiles]\nIni0=Lid.ini\n");
        bench.writeMedium("IniFiles/Lid.ini", "lid");
        bench.installProgram(bench.tree() / "Lumeno");
        fs::permissions(bench.tree() / "Lumeno", fs::perms::owner_exec, fs::perm_options::add);

        ASSERT_EQ(bench.run(), 0);
        EXPECT_EQ(bench.readTree("IniFiles/Lid.ini"), "lid");
        EXPECT_TRUE(bench.logHas("Reading parameter 'DestRoot' = NAND Store/MCU/"));
        // An empty root put in front of "IniFiles" would have placed the folder directly below the
        // data root.
        EXPECT_FALSE(fs::exists(bench.root() / "IniFiles"));
        EXPECT_FALSE(waitForStartedMarker(bench.root()).empty());
    }
}

// One file that cannot be copied: the others are, the old file stays whole,
// the program is not started and the updater ends with 1.
TEST(Updater, FailedCopyEndsWithOneAndStartsNothing) {
    CollectedChecks checks;
    UpdateBench bench;
    // The two entries that fail come before Wash.ini, so its arrival shows that the copying goes
    // on after a failure.
    bench.writeMedium("update.ini", "[Initializations]\nCopyRunNr=1\n" + kDirectories +
                                        "[Applications]\nApp0=Lumeno\n"
                                        "[IniFiles]\nIni0=Lid.ini\nIni1=Absent.ini\nIni2=Wash.ini\n");
    bench.installProgram(bench.medium() / "Lumeno");
    // A folder with the file's name is found on the medium but cannot be read, which gives a
    // different error number from the absent file.
    fs::create_directories(bench.medium() / "IniFiles/Lid.ini"); // unreadable as a file
    bench.writeMedium("IniFiles/Wash.ini", "new wash");
    bench.writeTree("IniFiles/Lid.ini", "old lid");
    // No run number on the medium, though asked for.

    EXPECT_EQ(bench.run(), 1);

    EXPECT_EQ(bench.readTree("IniFiles/Lid.ini"), "old lid");
    EXPECT_EQ(bench.readTree("IniFiles/Wash.ini"), "new wash");
    // The exact set of names also rules out an empty Absent.ini or a half-written temporary file
    // left in the folder.
    EXPECT_EQ(namesIn(bench.tree() / "IniFiles"), (std::set<std::string>{"Lid.ini", "Wash.ini"}));
    // The new program was copied and made executable, so only the failed copies keep it from being
    // started.
    EXPECT_TRUE(isExecutable(bench.tree() / "Lumeno"));
    // The logged path is the root as the description gives it, then the folder, a backslash and
    // the name. This is why 'NAND Store/MCU/IniFiles\Lid.ini' mixes both separators, and the text
    // has to match exactly.
    EXPECT_TRUE(bench.logHas("Failed copying file src = '\\Hard Disk\\Update\\IniFiles\\Lid.ini' "
                             "dest = 'NAND Store/MCU/IniFiles\\Lid.ini', err = 21"));
    EXPECT_TRUE(bench.logHas("Failed copying file src = '\\Hard Disk\\Update\\IniFiles\\Absent.ini' "
                             "dest = 'NAND Store/MCU/IniFiles\\Absent.ini', err = 2"));
    EXPECT_TRUE(bench.logHas("Failed copying file src = '\\Hard Disk\\Update\\RunNr\\RunNr.txt' "
                             "dest = 'NAND Store/MCU/RunNr\\RunNr.txt', err = 2"));
    const std::vector<std::string> texts = bench.logTexts();
    // The comparison below steps back two entries from the end, which needs at least two to be
    // there.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()),
              (std::vector<std::string>{"trHandleError", "trExit"}));
    EXPECT_FALSE(bench.logHas("trStartApp"));
    // A started program could write its marker a little later, so the log is checked for
    // trStartApp as well.
    EXPECT_FALSE(fs::exists(startedMarkerFile(bench.root())));
    EXPECT_TRUE(checks.take().empty());
}

// Paths have no fixed limit; one too long for the file system is a failed copy.
TEST(Updater, LongPathsAreCopiedAndTooLongOnesFail) {
    UpdateBench bench;
    // Common Linux file systems take names of up to 255 bytes: 250 fits, 256 is one too many.
    const std::string folder(250, 'f'), name(250, 'n'), tooLong(256, 'x');
    bench.writeMedium("update.ini", "[Initializations]\n" + directories({{"IniFolder", folder}}) +
                                        "[Applications]\nApp0=" + tooLong + "\n[IniFiles]\nIni0=" + name + "\n");
    bench.writeMedium(folder + "/" + name, "long");
    fs::create_directories(bench.tree() / folder);
    // The tree is 14 characters, and with two separators and two names of 250 the path comes to
    // 516, although each name on its own is allowed.
    ASSERT_GT((std::string(UpdateBench::kTree) + "/" + folder + "/" + name).size(), 512u);

    // The file with the long path arrives, and the exit code is 1 only because of the
    // application's name.
    EXPECT_EQ(bench.run(), 1);
    EXPECT_EQ(bench.readTree(folder + "/" + name), "long");
    EXPECT_TRUE(bench.logHas("Failed copying file src = '\\Hard Disk\\Update\\" + tooLong +
                             "' dest = 'NAND Store/MCU/" + tooLong + "', err = 36"));
}

TEST(Updater, InstrumentProgramMissingAfterTheCopiesEndsWithOne) {
    // The description names no application and the tree holds none, so every copy succeeds and the
    // failure comes only at the start of the program. It still ends through trHandleError, with
    // the new ini file in place.
    UpdateBench bench;
    bench.writeMedium("update.ini", "[Initializations]\n" + kDirectories + "[IniFiles]\nIni0=Lid.ini\n");
    bench.writeMedium("IniFiles/Lid.ini", "lid");
    EXPECT_EQ(bench.run(), 1);
    EXPECT_EQ(bench.readTree("IniFiles/Lid.ini"), "lid");
    EXPECT_TRUE(bench.logHas("failed to start Lumeno.exe ErrCode = 2|"));
    EXPECT_TRUE(bench.logHas("trHandleError"));
}

// Descriptions whose paths leave the device tree or the medium: the update
// fails with its copy-failure line and nothing outside the tree changes.
TEST(Updater, HostileDescriptionsWriteNothingOutsideTheTree) {
    // Where a case gives the number, 13 stands against a path that ends up outside the tree or the
    // medium, and 22 against a folder or file name that is ".." or contains a separator. "NAND
    // Store/MCULumeno" is the subtle one: it begins with the tree's name but lies beside the tree,
    // so comparing the beginnings of the paths would not be enough.
    struct Case {
        const char* what;
        std::string description;
        std::string failure; // the start of the expected error line
    } cases[] = {
        {"destination root outside the tree",
         directories({{"DestRoot", "\"\\Hard Disk\\\""}}) + "[IniFiles]\nIni0=Lid.ini\n",
         "Failed copying file src = '\\Hard Disk\\Update\\IniFiles\\Lid.ini' dest = '\\Hard Disk\\IniFiles\\Lid.ini', "
         "err = 13"},
        {"absolute destination root", directories({{"DestRoot", "/tmp/lumeno-evil/"}}) + "[Applications]\nApp0=Lumeno\n",
         "Failed copying file src = '\\Hard Disk\\Update\\Lumeno' dest = '/tmp/lumeno-evil/Lumeno', err = 13"},
        {"destination root climbing out",
         directories({{"DestRoot", "\"NAND Store/MCU/../../\""}}) + "[Applications]\nApp0=Lumeno\n",
         "Failed copying file src = '\\Hard Disk\\Update\\Lumeno'"},
        {"destination root without its separator",
         directories({{"DestRoot", "\"NAND Store/MCU\""}}) + "[Applications]\nApp0=Lumeno\n",
         "Failed copying file src = '\\Hard Disk\\Update\\Lumeno' dest = 'NAND Store/MCULumeno', err = 13"},
        {"folder \"..\"", directories({{"IniFolder", ".."}}) + "[IniFiles]\nIni0=Lid.ini\n",
         "Failed copying file src = '\\Hard Disk\\Update\\..\\Lid.ini' dest = 'NAND Store/MCU/..\\Lid.ini', err = 22"},
        {"folder with separators",
         directories({{"IniFolder", "IniFiles\\..\\.."}}) + "[IniFiles]\nIni0=Lid.ini\n",
         "Failed copying file src = '\\Hard Disk\\Update\\IniFiles\\..\\..\\Lid.ini'"},
        {"file name climbing out", kDirectories + "[IniFiles]\nIni0=..\\..\\..\\evil.ini\n",
         "Failed copying file src = '\\Hard Disk\\Update\\IniFiles\\..\\..\\..\\evil.ini'"},
        {"absolute file name", kDirectories + "[IniFiles]\nIni0=/Secrets/evil.ini\n",
         "Failed copying file src = '\\Hard Disk\\Update\\IniFiles\\/Secrets/evil.ini'"},
        {"separator in a list entry", kDirectories + "[ProcessFiles]\nProc0=sub/R1.0\n",
         "Failed copying file src = '\\Hard Disk\\Update\\Process Files\\sub/R1.0' "
         "dest = 'NAND Store/MCU/Process Files\\sub/R1.0', err = 22"},
        {"application \"..\"", kDirectories + "[Applications]\nApp0=..\n",
         "Failed copying file src = '\\Hard Disk\\Update\\..' dest = 'NAND Store/MCU/..', err = 22"},
        {"source root off the medium",
         directories({{"SrcRoot", "\\"}, {"IniFolder", "Secrets"}}) + "[IniFiles]\nIni0=secret.ini\n",
         "Failed copying file src = '\\Secrets\\secret.ini' dest = 'NAND Store/MCU/Secrets\\secret.ini', err = 13"},
        {"source root climbing off the medium",
         directories({{"SrcRoot", "\"\\Hard Disk\\Update\\..\\..\\\""}, {"IniFolder", "Secrets"}}) +
             "[IniFiles]\nIni0=secret.ini\n",
         "Failed copying file src = '\\Hard Disk\\Update\\..\\..\\Secrets\\secret.ini'"},
        {"link on the medium pointing off it", kDirectories + "[IniFiles]\nIni0=link.ini\n",
         "Failed copying file src = '\\Hard Disk\\Update\\IniFiles\\link.ini' dest = 'NAND Store/MCU/IniFiles\\link.ini', "
         "err = 13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CollectedChecks checks;
        UpdateBench bench;
        bench.writeMedium("update.ini", c.description);
        bench.installProgram(bench.medium() / "Lumeno");
        // The files that the descriptions aim at really exist, the secret and the link to it
        // included. An updater that followed such a path would find something to copy, so the
        // refusal cannot be mistaken for a missing file.
        bench.writeMedium("IniFiles/Lid.ini", "lid from the medium");
        bench.writeMedium("Process Files/sub/R1.0", "process file");
        bench.write("Secrets/secret.ini", "secret");
        fs::create_symlink(bench.root() / "Secrets/secret.ini", bench.medium() / "IniFiles/link.ini");
        bench.installProgram(bench.tree() / "Lumeno");
        // The installed program could run, so its not being started is due to the failed copy
        // alone.
        fs::permissions(bench.tree() / "Lumeno", fs::perms::owner_exec, fs::perm_options::add);
        // The picture is taken after the last preparation and before the run, so any difference
        // afterwards is the updater's doing.
        const auto before = bench.outsideTheTree();

        EXPECT_EQ(bench.run(), 1);

        EXPECT_EQ(bench.outsideTheTree(), before);
        // The comparison above leaves out every path beginning with "NAND Store/MCU", and that
        // includes a neighbour such as "NAND Store/MCUResult". A result folder appended to a root
        // without its separator therefore needs this check of its own.
        EXPECT_FALSE(fs::exists(bench.root() / "NAND Store/MCUResult"));
        // This path is on the host itself, outside the bench's root, where the comparison does not
        // look.
        EXPECT_FALSE(fs::exists("/tmp/lumeno-evil"));
        bool logged = false;
        for (const std::string& entry : bench.logEntries()) {
            // The level and the message have to be in the same entry. The message is searched for
            // inside the entry because other fields stand before it.
            if (entry.find("\tError\t") != std::string::npos &&
                entry.find(c.failure) != std::string::npos) {
                logged = true;
            }
        }
        EXPECT_TRUE(logged) << "no error entry starting \"" << c.failure << "\"";
        EXPECT_FALSE(bench.logHas("trStartApp"));
        for (const auto& entry : fs::recursive_directory_iterator(bench.tree())) {
            if (entry.is_regular_file()) {
                // Each file in the tree is read, whatever its name, since the secret could also
                // have arrived under another one, such as link.ini.
                EXPECT_NE(bench.read(fs::relative(entry.path(), bench.root()).string()), "secret") << entry.path();
            }
        }
        EXPECT_TRUE(checks.take().empty());
    }
}

// With nothing to copy, a destination root outside the tree still starts nothing there.
TEST(Updater, NoProgramIsStartedOutsideTheTree) {
    UpdateBench bench;
    // Without any file list no copy can fail, so the destination root has to be checked again when
    // the program is started.
    bench.writeMedium("update.ini", "[Directories]\nDestRoot=\"\\Hard Disk\\Update\\\"\n");
    bench.installProgram(bench.medium() / "Lumeno");
    // Both programs are executable, so the refusal does not come from a missing permission. The
    // installed one is not used as a fallback either: the run ends with 1 and no marker is
    // written.
    fs::permissions(bench.medium() / "Lumeno", fs::perms::owner_exec, fs::perm_options::add);
    bench.installProgram(bench.tree() / "Lumeno");
    fs::permissions(bench.tree() / "Lumeno", fs::perms::owner_exec, fs::perm_options::add);

    EXPECT_EQ(bench.run(), 1);
    EXPECT_TRUE(bench.logHas("failed to start Lumeno.exe ErrCode = 13|"));
    EXPECT_FALSE(fs::exists(startedMarkerFile(bench.root())));
    // The refused root does not receive the folders that an update otherwise makes.
    EXPECT_FALSE(fs::exists(bench.medium() / "Result"));
}

// Whatever the medium holds, the instrument starts soon: a description that
// names more files than the updater takes, or is too large, is refused
// whole with an error entry, nothing is copied and the installed program
// starts. (Read key by key, 8,000 names took the updater minutes.)
TEST(Updater, OversizedDescriptionsAreRefusedAndTheInstalledProgramStarts) {
    std::string manyNames = kDirectories + "[ProcessFiles]\n";
    for (int i = 0; i < 8000; ++i) {
        manyNames += "Proc" + std::to_string(i) + "=R" + std::to_string(i) + ".0\n";
    }
    std::string large = "[Initializations]\nCopyRunNr=1\n" + kDirectories + "[ProcessFiles]\nProc0=R0.0\n";
    // The loop stops just above the limit. The padding is only comment lines and one process file
    // is named, so the size is the sole reason for refusing this description.
    while (large.size() <= UpdDescription::kMaxBytes) {
        large += "// padding padding padding padding padding padding padding padding padding\n";
    }
    // The descriptions are held by reference, which spares a copy of over a megabyte; both strings
    // live until the end of the test.
    struct Case {
        const char* what;
        const std::string& description;
        std::string error;
    } cases[] = {
        {"8,000 names", manyNames, "Update description refused: more than 2000 files named"},
        {"over the size limit", large, "Update description refused: larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CollectedChecks checks;
        UpdateBench bench;
        bench.writeMedium("update.ini", c.description);
        // R0.0 is the first process file in both descriptions and is present on the medium, so an
        // updater that copied until it met the limit would leave it in the tree. The large
        // description also asks for the run number.
        bench.writeMedium("Process Files/R0.0", "process file");
        bench.writeMedium("RunNr/RunNr.txt", "1234");
        bench.installProgram(bench.tree() / "Lumeno");
        fs::permissions(bench.tree() / "Lumeno", fs::perms::owner_exec, fs::perm_options::add);

        // The bench gives up on an updater that has not ended within a minute.
        ASSERT_EQ(bench.run(), 0);
        EXPECT_TRUE(bench.logHas(c.error)) << ::testing::PrintToString(bench.logTexts());
        EXPECT_FALSE(fs::exists(bench.tree() / "Process Files/R0.0"));
        EXPECT_FALSE(fs::exists(bench.tree() / "RunNr/RunNr.txt"));
        EXPECT_EQ(waitForStartedMarker(bench.root())["program"], (bench.tree() / "Lumeno").string());
        EXPECT_TRUE(checks.take().empty());
    }
}

// Up to the limit every name is taken, in order.
TEST(Updater, ListsUpToTheLimitAreCopiedWhole) {
    CollectedChecks checks;
    UpdateBench bench;
    std::string description = kDirectories + "[ProcessFiles]\n";
    constexpr int kFiles = 200;
    // Each file holds its own number, so the content of R199.0 shows that the last name was
    // reached and that its own source was copied.
    for (int i = 0; i < kFiles; ++i) {
        description += "Proc" + std::to_string(i) + "=R" + std::to_string(i) + ".0\n";
        bench.writeMedium("Process Files/R" + std::to_string(i) + ".0", std::to_string(i));
    }
    bench.writeMedium("update.ini", description);
    bench.installProgram(bench.tree() / "Lumeno");
    fs::permissions(bench.tree() / "Lumeno", fs::perms::owner_exec, fs::perm_options::add);

    ASSERT_EQ(bench.run(), 0);
    // The count has to match exactly, so neither a missing file nor a leftover one goes unnoticed.
    EXPECT_EQ(namesIn(bench.tree() / "Process Files").size(), static_cast<size_t>(kFiles));
    EXPECT_EQ(bench.readTree("Process Files/R199.0"), "199");
    EXPECT_TRUE(checks.take().empty());
}

// The program file itself is checked, links resolved: a program in the tree
// replaced by a link to an outside script is not started.
TEST(Updater, ProgramLinkedOutOfTheTreeIsNotStarted) {
    UpdateBench bench;
    bench.writeMedium("update.ini", kDirectories);
    bench.installProgram(bench.root() / "Elsewhere" / "script");
    fs::permissions(bench.root() / "Elsewhere" / "script", fs::perms::owner_exec, fs::perm_options::add);
    // By its name the program is in the tree; only following the link shows that the file is in
    // Elsewhere. A check of the path text alone would let it start.
    fs::create_symlink(bench.root() / "Elsewhere" / "script", bench.tree() / "Lumeno");

    EXPECT_EQ(bench.run(), 1);
    EXPECT_TRUE(bench.logHas("failed to start Lumeno.exe ErrCode = 13|"));
    EXPECT_FALSE(fs::exists(startedMarkerFile(bench.root())));
}

} // namespace
