// The desktop's file dialog programs run without a fork of this process: found on a search path
// without running anything, and run as stand-in programs (shell scripts) that answer, cancel,
// close their output early or never end.
#include "MessageLoop.h"
#include "ProcessInspection.h"
#include "ProcessorFixture.h"
#include "TempFolder.h"
#include "editor/DialogProgram.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace quorin_plugin;
using quorin_test::pumpMessages;
using quorin_test::pumpMessagesUntil;
using Browser = juce::FileBrowserComponent;

// Writes an executable script (or, with mode 0600, a file that cannot run) at folder/name.
std::string writeProgram(const std::filesystem::path& folder, const std::string& name,
                         const std::string& script, mode_t mode = 0700)
{
    // create_directories also makes parents and does nothing when the folder exists, so several
    // programs can be written into one folder.
    std::filesystem::create_directories(folder);
    const auto path = (folder / name).string();
    // The temporary ofstream is flushed and closed at the end of this statement, so the script is
    // complete before chmod runs and before anything can execute it.
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    ::chmod(path.c_str(), mode);
    return path;
}

// findProgramOnPath takes the search path as an argument, so the process's own PATH never affects
// these results.
TEST(DialogCommandTest, FindsTheProgramOnTheSearchPathWithoutRunningAnything)
{
    quorin_test::TempFolder root;
    const auto first = root.path() / "first";
    const auto second = root.path() / "second";
    // The kdialog in "first" has mode 0600, so it is a file that cannot run; with "first" ahead of
    // "second" in the search path, it is the case that must be passed over.
    writeProgram(first, "kdialog", "exit 0", 0600);
    const auto kdialog = writeProgram(second, "kdialog", "exit 0");
    const auto zenity = writeProgram(second, "zenity", "exit 0");
    const auto onlyKdialog = writeProgram(root.path() / "third", "kdialog", "exit 0");
    // A folder whose name matches the program is no program, even though folders carry execute
    // bits.
    std::filesystem::create_directories(first / "zenity-folder");
    // Colon-separated like PATH: "first" is searched before "second".
    const std::string both = first.string() + ":" + second.string();

    // The first executable regular file wins; a file that cannot run and relative entries do not count.
    EXPECT_EQ(findProgramOnPath("kdialog", both), kdialog);
    EXPECT_EQ(findProgramOnPath("zenity-folder", first.string()), std::nullopt) << "a folder";
    EXPECT_EQ(findProgramOnPath("kdialog", first.string()), std::nullopt) << "not executable";
    // With the working folder set to "second", both "." and "../second" would reach a runnable
    // zenity if relative entries were honoured, so nullopt shows they are skipped; the old folder
    // is restored afterwards.
    const auto workingFolder = std::filesystem::current_path();
    std::filesystem::current_path(second);
    EXPECT_EQ(findProgramOnPath("zenity", ".::../second"), std::nullopt) << "relative entries";
    EXPECT_EQ(findProgramOnPath("zenity", ""), std::nullopt);
    std::filesystem::current_path(workingFolder);

    // One request serves every case; only the search path and the KDE flag decide which program is
    // picked.
    const auto request = addSamplesRequest(false);
    struct Case {
        const char* what;
        std::string searchPath;
        bool kde;
        std::optional<std::string> program;
    };
    // With both programs found, zenity wins unless the session is KDE; the missing "none" folder
    // ahead of "third" is passed over; "first" alone holds only a file that cannot run and a
    // folder, so nothing is found.
    const Case cases[] = {
        {"zenity first", both, false, zenity},
        {"kdialog first in a KDE session", both, true, kdialog},
        {"kdialog alone", (root.path() / "none").string() + ":" + (root.path() / "third").string(), false,
         onlyKdialog},
        {"neither", first.string(), false, std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<std::string> program;
        // An empty result means no chooser program was found, which is recorded as nullopt for the
        // comparison.
        if (const auto command = dialogCommand(request, c.searchPath, c.kde))
            program = command->program;
        EXPECT_EQ(program, c.program) << c.what;
    }
}

TEST(DialogCommandTest, EachChooserAsksForWhatItTakes)
{
    quorin_test::TempFolder root;
    const auto bin = root.path() / "bin";
    writeProgram(bin, "zenity", "exit 0");
    writeProgram(bin, "kdialog", "exit 0");
    const juce::File start(root.path().string());
    // The filter keeps its patterns but swaps ';' for spaces: "*.wav;*.wave;..." becomes "*.wav
    // *.wave ...".
    const juce::String filter = soundFileFilter().replaceCharacter(';', ' ');

    struct Case {
        const char* what;
        ChooserRequest request;
        std::vector<std::string> zenity;
        std::vector<std::string> kdialog;
    };
    // Zenity takes "--key=value" arguments, while kdialog takes the title and the start place as
    // separate words. Zenity's --filename ends in "/" so the dialog opens inside the folder; a
    // locate request takes its filter ("*.wav") and its start folder from the missing file's own
    // path.
    const Case cases[] = {
        {"several sound files",
         addSamplesRequest(false),
         {"--file-selection", "--title=Add samples", "--multiple", "--separator=\n",
          "--file-filter=" + filter.toStdString()},
         {"--title", "Add samples", "--multiple", "--separate-output", "--getopenfilename",
          juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName().toStdString(),
          filter.toStdString()}},
        {"a folder from the one in use",
         cacheFolderRequest(start),
         {"--file-selection", "--title=Choose the analysis cache folder", "--directory",
          "--filename=" + root.path().string() + "/"},
         {"--title", "Choose the analysis cache folder", "--getexistingdirectory", root.path().string()}},
        {"one file of the missing one's kind",
         *locateRequest(root.path().string() + "/gone.wav"),
         {"--file-selection", "--title=Locate gone.wav", "--file-filter=*.wav",
          "--filename=" + root.path().string() + "/"},
         {"--title", "Locate gone.wav", "--getopenfilename", root.path().string(), "*.wav"}},
    };
    for (const auto& c : cases) {
        // Both programs sit in bin, so a command is always found here and the arrow is safe to
        // follow; the KDE flag alone decides which program's argument list is compared.
        EXPECT_EQ(dialogCommand(c.request, bin.string(), false)->arguments, c.zenity) << c.what;
        EXPECT_EQ(dialogCommand(c.request, bin.string(), true)->arguments, c.kdialog) << c.what;
    }
}

// Runs stand-in dialog programs; each runs in a session, so a process group, of its own.
class DialogProcessTest : public testing::Test {
protected:
    // Every call writes the script to the same "dialog" path, so each call replaces the previous
    // script. The command always carries one title argument, and any error text from a failed
    // start is printed by the expectation below.
    std::unique_ptr<DialogProcess> start(const std::string& script)
    {
        ChildProcess::Options command;
        command.program = writeProgram(folder.path(), "dialog", script);
        command.arguments = {"--title=Add samples"};
        std::string error;
        auto dialog = DialogProcess::start(
            command,
            [this](const juce::Array<juce::File>& chosen) {
                EXPECT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
                // Deliveries are collected rather than kept as a flag, so a test can check that
                // exactly one arrived.
                results.push_back(chosen);
            },
            error);
        EXPECT_NE(dialog, nullptr) << error;
        return dialog;
    }

    // Failures go to the log.
    quorin_test::TempHome home;
    quorin_test::TempFolder folder;
    std::vector<juce::Array<juce::File>> results;
};

TEST_F(DialogProcessTest, TheChosenPathsArriveOnTheMessageThreadAndACancelChoosesNothing)
{
    struct Case {
        const char* what;
        std::string script;
        juce::StringArray chosen;
    };
    const Case cases[] = {
        {"two files, one with a space, and a line that is no path",
         "printf '/a/one.wav\\n/b/two words.flac\\nnot a path\\n'",
         {"/a/one.wav", "/b/two words.flac"}},
        {"the last line without its end", "printf '/a/folder'", {"/a/folder"}},
        {"cancelled after printing", "echo /a/one.wav; exit 1", {}},
        {"killed", "echo /a/one.wav; kill -9 $$", {}},
    };
    // Cases: a line that is no absolute path is dropped; a final line without its newline is still
    // taken; a nonzero exit or a kill throws away whatever was printed.
    for (const auto& c : cases) {
        results.clear();
        auto dialog = start(c.script);
        // The callback may come only once the program has ended, so the test waits for it, then
        // pumps a little longer to catch any second delivery.
        ASSERT_TRUE(pumpMessagesUntil([&] { return !results.empty(); }, 20000)) << c.what;
        pumpMessages(20);
        ASSERT_EQ(results.size(), 1u) << c.what;
        juce::StringArray paths;
        for (const auto& file : results[0])
            paths.add(file.getFullPathName());
        EXPECT_EQ(paths, c.chosen) << c.what;
        // By the time the result is delivered, the program has already ended and been reaped.
        EXPECT_FALSE(quorin_test::isRunning(dialog->pid())) << c.what;
    }
}

TEST_F(DialogProcessTest, ClosingEndsTheProgramAndItsGroupAndDropsTheResult)
{
    // A dialog the user leaves open, with a program of its own; its arguments and descriptors are
    // written down first.
    const auto notes = folder.path() / "notes";
    // The script records its first argument and its descriptor list, starts a background sleep and
    // records that child's pid, then marks itself ready and loops forever, as a dialog left open
    // would.
    auto dialog = start("echo \"$1\" > '" + notes.string() +
                        "'\n"
                        "ls -l /proc/$$/fd >> '" +
                        notes.string() +
                        "'\n"
                        "sleep 600 & echo $! > '" +
                        notes.string() +
                        ".child'\n"
                        // Marked by another program, once the shell has put back the output it
                        // moved aside for its own redirections.
                        "touch '" +
                        notes.string() +
                        ".ready'\n"
                        "while :; do sleep 1; done");
    ASSERT_NE(dialog, nullptr);
    const pid_t pid = dialog->pid();
    // The descriptors are inspected only after the ready mark, so the shell has by then put back
    // what it moved aside for its redirections.
    ASSERT_TRUE(pumpMessagesUntil([&] { return std::filesystem::exists(notes.string() + ".ready"); }, 20000));
    pid_t child = 0;
    ASSERT_TRUE(pumpMessagesUntil(
        [&] {
            // The .child file may still be empty or partly written; child stays 0 until a whole
            // pid is read, so the wait goes round again.
            std::ifstream(notes.string() + ".child") >> child;
            return child > 0;
        },
        5000));

    // The session id equals the pid, so the program leads a session of its own; its background
    // child shares the program's process group, which is what lets closing end both.
    EXPECT_EQ(::getsid(pid), pid) << "a session of its own";
    EXPECT_EQ(::getpgid(child), pid);
    // Standard input on /dev/null, the output and error pipes, and (the shell's own) its script.
    auto descriptors = quorin_test::openDescriptors(pid);
    ASSERT_GE(descriptors.size(), 3u);
    EXPECT_EQ(descriptors.at(0), "/dev/null");
    // A zero result from rfind at position 0 means the target starts with "pipe:".
    EXPECT_EQ(descriptors.at(1).rfind("pipe:", 0), 0u) << descriptors.at(1);
    EXPECT_EQ(descriptors.at(2).rfind("pipe:", 0), 0u) << descriptors.at(2);
    EXPECT_NE(descriptors.at(1), descriptors.at(2));
    // A descriptor the shell closed while it was being read shows as "?".
    for (const auto& [number, target] : descriptors) {
        // Above descriptor 2, the only file the shell may hold open is its own script; "?" marks
        // one that closed while the listing was read.
        if (number > 2 && target != "?") {
            EXPECT_EQ(target, (folder.path() / "dialog").string()) << number;
        }
    }
    EXPECT_TRUE(quorin_test::descriptorsSharedWithThisProcess(pid).empty());
    std::string title;
    std::getline(std::ifstream(notes), title);
    EXPECT_EQ(title, "--title=Add samples");

    // Destroying the DialogProcess must end and reap the program before reset returns, take its
    // group down with it within five seconds, and deliver no result.
    dialog.reset();
    EXPECT_FALSE(quorin_test::isRunning(pid)) << "ended and reaped";
    EXPECT_TRUE(pumpMessagesUntil([&] { return !quorin_test::isRunning(child); }, 5000))
        << "the program's own child went with its group";
    pumpMessages(50);
    EXPECT_TRUE(results.empty());
}

TEST_F(DialogProcessTest, AProgramThatClosesItsOutputButStaysIsEndedAndChoosesNothing)
{
    // The program prints one path, closes its standard output with "exec >&-" and keeps running;
    // the closed output still leads to an empty result and to the program being ended.
    auto dialog = start("echo /a/one.wav; exec >&-; while :; do sleep 1; done");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(pumpMessagesUntil([&] { return !results.empty(); }, 20000));
    EXPECT_TRUE(results[0].isEmpty());
    EXPECT_FALSE(quorin_test::isRunning(dialog->pid()));
}

TEST_F(DialogProcessTest, AResultQueuedBeforeClosingIsDropped)
{
    auto dialog = start("echo /a/one.wav");
    ASSERT_NE(dialog, nullptr);
    // The program has ended and its result is queued for the message thread, which has not run it.
    for (int wait = 0; wait < 2000 && !quorin_test::statFields(dialog->pid()).empty(); ++wait)
        ::usleep(10000);
    ASSERT_TRUE(quorin_test::statFields(dialog->pid()).empty()) << "reaped";
    // The reset comes before any message is pumped, so the result already queued for the message
    // thread must be dropped, not delivered.
    dialog.reset();
    pumpMessages(50);
    EXPECT_TRUE(results.empty());
}

// A dialog that fails (no display, a missing library, a crash) chooses nothing, as a cancel does,
// but says why in the log; a cancel, with or without the toolkit's notices, says nothing.
TEST_F(DialogProcessTest, AFailureIsLoggedWithItsReasonAndACancelIsNot)
{
    // A toolkit notice on standard error, which the cases below show must never, on its own, cause
    // a log line.
    const std::string notice =
        "echo 'Gtk-Message: 10:00:00.000: GtkDialog mapped without a transient parent. "
        "This is discouraged.' >&2; ";
    struct Case {
        const char* what;
        std::string script;
        std::vector<const char*> logged;
    };
    const Case cases[] = {
        {"cancelled", "exit 1", {}},
        {"cancelled after a notice", notice + "exit 1", {}},
        {"chosen after a notice and a warning", notice + "echo 'Gtk-WARNING **: odd' >&2; echo /a.wav", {}},
        {"no display",
         "echo '(zenity:42): Gtk-WARNING **: 10:00:00.000: cannot open display: :5' >&2; exit 1",
         {"exit status 1", "(zenity:42): Gtk-WARNING **: 10:00:00.000: cannot open display: :5"}},
        {"a missing library",
         "echo \"$0: error while loading shared libraries: libgtk-3.so.0: cannot open shared object file\" "
         ">&2; exit 127",
         {"exit status 127", "error while loading shared libraries: libgtk-3.so.0"}},
        {"an error without a word", "exit 255", {"exit status 255"}},
        {"two lines of error",
         notice + "echo 'first problem' >&2; echo 'second problem' >&2; exit 2",
         {"exit status 2: first problem / second problem"}},
        {"killed", "kill -9 $$", {"killed by signal 9"}},
    };
    for (const auto& c : cases) {
        results.clear();
        // The count is taken before each case, since log lines from earlier cases in the loop stay
        // in the same log.
        const auto before = quorin_test::logMessagesStartingWith("file dialog ").size();
        auto dialog = start(c.script);
        ASSERT_TRUE(pumpMessagesUntil([&] { return !results.empty(); }, 20000)) << c.what;
        const auto logged = quorin_test::logMessagesStartingWith("file dialog ");
        if (c.logged.empty()) {
            // Cancelled and chosen cases only check that nothing was logged; their results are
            // covered by other tests.
            EXPECT_EQ(logged.size(), before) << c.what << ": " << logged.joinIntoString("\n");
            continue;
        }
        ASSERT_EQ(logged.size(), before + 1) << c.what;
        const auto line = logged[logged.size() - 1];
        EXPECT_TRUE(line.startsWith("file dialog " + (folder.path() / "dialog").string() + " failed: "))
            << line;
        // Several error lines are joined with " / " after the exit status, e.g. "exit status 2:
        // first problem / second problem", with the notice line left out.
        for (const char* part : c.logged)
            EXPECT_TRUE(line.contains(part)) << c.what << ": " << line;
        EXPECT_TRUE(results[0].isEmpty()) << c.what;
    }
}

// Zenity and kdialog loaded against a host's own libraries can fail: they never see them.
TEST_F(DialogProcessTest, TheProgramStartsWithoutTheHostsDynamicLoaderVariables)
{
    quorin_test::ScopedEnvironment path("LD_LIBRARY_PATH", folder.path().c_str());
    quorin_test::ScopedEnvironment preload("LD_PRELOAD", folder.file("libhost.so").c_str());
    // "${VAR-unset}" gives "unset" only when the variable is not set at all, so "/unset/unset"
    // shows that both were removed, not merely emptied.
    auto dialog = start("echo \"/${LD_LIBRARY_PATH-unset}/${LD_PRELOAD-unset}\"");
    ASSERT_TRUE(pumpMessagesUntil([&] { return !results.empty(); }, 20000));
    ASSERT_EQ(results[0].size(), 1);
    EXPECT_EQ(results[0][0].getFullPathName(), "/unset/unset");
}

TEST_F(DialogProcessTest, TheEditorsOpenerRunsTheDialogProgramFoundOnPath)
{
    // A stand-in zenity that chooses a path named after the dialog's title.
    writeProgram(folder.path() / "bin", "zenity",
                 "for a; do case \"$a\" in --title=*) echo \"/chosen/${a#--title=}\";; esac; done");
    // With this bin as the search path and no KDE session, zenity is picked; the script echoes
    // "/chosen/<title>", so the result shows the title that addSamplesRequest(true) asks for.
    auto dialog = openDialogProgram(
        addSamplesRequest(true), [this](const juce::Array<juce::File>& chosen) { results.push_back(chosen); },
        (folder.path() / "bin").string(), false);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(pumpMessagesUntil([&] { return !results.empty(); }, 20000));
    ASSERT_EQ(results[0].size(), 1);
    EXPECT_EQ(results[0][0].getFullPathName(), "/chosen/Add a folder of samples");
}

TEST(DialogProcessStartTest, AProgramThatCannotStartIsSaid)
{
    // The opener logs a dialog program found on the path that cannot be run.
    quorin_test::TempHome home;
    quorin_test::TempFolder bin;
    writeProgram(bin.path(), "zenity", "exit 0");
    // The file keeps the execute bit from writeProgram, so it is found on the path, but its
    // interpreter does not exist, so starting it fails with "No such file or directory".
    std::ofstream(bin.file("zenity")) << "#!/nonexistent/interpreter\n";
    bool opened = false;
    // A program that cannot start gives nullptr and exactly one log line, and its callback is
    // never run.
    EXPECT_EQ(openDialogProgram(
                  addSamplesRequest(false), [&](const juce::Array<juce::File>&) { opened = true; },
                  bin.path().string(), false),
              nullptr);
    const auto logged = quorin_test::logMessagesStartingWith("file dialog ");
    ASSERT_EQ(logged.size(), 1) << logged.joinIntoString("\n");
    EXPECT_EQ(logged[0],
              "file dialog " + juce::String(bin.file("zenity")) + " not started: No such file or directory");

    // Calling DialogProcess::start directly logs nothing of its own; the reason comes back in
    // error, and the callback is not called even after messages are pumped.
    ChildProcess::Options command;
    command.program = "/nonexistent/zenity";
    std::string error;
    bool called = false;
    EXPECT_EQ(DialogProcess::start(
                  command, [&](const juce::Array<juce::File>&) { called = true; }, error),
              nullptr);
    EXPECT_FALSE(error.empty());
    pumpMessages(20);
    EXPECT_FALSE(called);
    EXPECT_FALSE(opened);
}

} // namespace
